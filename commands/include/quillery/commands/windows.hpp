#pragma once
// Settings, dock and window commands, the openers and monitors the pages
// ask for, and the vault hold of the calling window.
#include <optional>
#include <string>
#include <vector>

#include "quillery/commands/context.hpp"
#include "quillery/shell/monitor.hpp"
#include "quillery/store/settings.hpp"

namespace quillery::commands {

// Unknown themes become "system", unknown card presets "standard".
AppSettings normalise_settings(AppSettings settings);

AppResult<AppSettings> get_app_settings(CommandContext& ctx);
AppResult<void> save_app_settings(CommandContext& ctx, AppSettings settings);
AppResult<void> reset_dock_position(CommandContext& ctx);
AppResult<void> set_dock_expanded(CommandContext& ctx, host::Window& window, bool expanded);
AppResult<void> position_dock_window(CommandContext& ctx, host::Window& window);
AppResult<void> close_window(CommandContext& ctx, host::Window& window);
AppResult<void> minimize_window(host::Window& window);
AppResult<void> toggle_maximize_window(host::Window& window);
AppResult<void> start_window_drag(host::Window& window);

AppResult<void> set_vault_hold(CommandContext& ctx, const std::string& label, bool hold);
std::vector<shell::MonitorInfo> get_available_monitors(CommandContext& ctx);

}  // namespace quillery::commands
