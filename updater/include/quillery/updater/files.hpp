#pragma once
// The files of an update: the private download folder, the installer's name
// and its SHA-256.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quillery/platform/result.hpp"
#include "quillery/store/errors.hpp"

namespace quillery::updater {

// "quillery-updates" under `temp_dir` (the system's temporary folder when
// empty).
std::filesystem::path download_folder(const std::filesystem::path& temp_dir);

// Creates the folder with mode 0700 (and missing parents), or accepts it when
// it is already a real folder of this user, narrowing its mode to 0700.
// Anything else (another user's folder, a link) is refused.
Result<void, IoError> make_private_folder(const std::filesystem::path& folder);

// The URL's last segment when it is a plain ".exe" name, else
// "Quillery_setup.exe".
std::string installer_file_name(std::string_view url);

// 64 upper-case hexadecimal characters of the file's SHA-256; none when it
// cannot be read or is not a regular file (links are not followed).
std::optional<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace quillery::updater
