#pragma once
// The hand-over to a downloaded installer: a fixed /bin/sh script, written
// beside the installer and started detached, waits for the program to end,
// runs the installer with "/S", removes the installer and itself and starts
// the program again. The process id, the installer and the program reach it
// as arguments, never as script text.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "quillery/store/errors.hpp"
#include "quillery/updater/updater.hpp"

namespace quillery::updater {

inline constexpr std::string_view kHandoverScriptName = "apply_update.sh";

// The script, byte for byte as it is written.
std::string_view handover_script();

// Writes the script into the installer's folder (replacing an older one) and
// starts "/bin/sh <script> <pid> <installer> <program>" in a session of its
// own, with its standard streams on /dev/null and none of our other file
// descriptors. Gives the script's process id; nothing waits for it.
AppResult<pid_t> start_handover(const HandoverTarget& target, const std::filesystem::path& installer);

}  // namespace quillery::updater
