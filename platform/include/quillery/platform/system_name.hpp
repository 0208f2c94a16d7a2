#pragma once
// The name of the running system for the diagnostics, e.g.
// "Linux (Debian GNU/Linux 12)", read from os-release.
#include <string>
#include <string_view>

namespace quillery::platform {

// From the text of an os-release file: "Linux (NAME VERSION_ID)", else
// "Linux (PRETTY_NAME)", else "Linux" when the text names neither.
std::string system_name_from_os_release(std::string_view text);

// The same for this machine: /etc/os-release, else /usr/lib/os-release.
std::string system_name();

}  // namespace quillery::platform
