#pragma once
// Known folders: the stand-in for the Known Folder LocalAppData.
#include <filesystem>
#include <optional>

namespace quillery::platform {

// ${XDG_DATA_HOME} when it is an absolute path, else ~/.local/share; none when
// the home folder cannot be found either.
std::optional<std::filesystem::path> local_app_data_folder();

// $HOME when set and not empty, else the password database's entry; none when
// neither gives a path.
std::optional<std::filesystem::path> home_folder();

}  // namespace quillery::platform
