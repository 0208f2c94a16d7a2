#pragma once
// Floating note commands: popping a note out (with a one-time hand-off of
// the unlocked vault), reopening the windows of the last run, docking one
// back, keeping one on top.
#include <optional>
#include <string>
#include <vector>

#include "quillery/commands/context.hpp"

namespace quillery::commands {

AppResult<void> open_floating_note(CommandContext& ctx, const std::string& id, std::optional<bool> handoff);
AppResult<void> reopen_floating_notes(CommandContext& ctx);
AppResult<void> dock_floating_note(CommandContext& ctx, const std::string& id);
std::vector<std::string> get_floating_notes(CommandContext& ctx);
AppResult<void> set_floating_on_top(CommandContext& ctx, host::Window& window, bool on_top);
AppResult<bool> take_floating_handoff(CommandContext& ctx, const std::string& label);

}  // namespace quillery::commands
