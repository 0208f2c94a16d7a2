// The tray icon and menu, the global hot keys and bringing the floating
// notes to the front.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "quillery/host/host.hpp"
#include "quillery/shell/app_handle.hpp"

namespace quillery::shell {

inline constexpr std::string_view kTrayTooltip = "Quillery - Edge Notes";
inline constexpr std::string_view kCheckUpdatesScript =
    "if (window.switchToTab) window.switchToTab('about'); if (window.checkForUpdates) window.checkForUpdates(true);";
inline constexpr std::string_view kHelpSupportScript = "if (window.switchToTab) window.switchToTab('support');";
// Registration order.
inline constexpr std::array<std::string_view, 6> kGlobalHotKeys = {"alt+shift+n", "ctrl+alt+n", "super+alt+n",
                                                                   "alt+shift+a", "ctrl+alt+a", "super+alt+a"};

// The menu in order, the separator included.
host::TraySpec tray_spec();

host::Status build_tray(const AppHandle& app);
void on_tray_menu_event(const AppHandle& app, const std::string& item_id);
void on_tray_icon_event(const AppHandle& app, host::TrayIconEventKind kind);
// accelerator as registered; pressed false for a release.
void on_global_shortcut(const AppHandle& app, const std::string& accelerator, bool pressed);
void show_floating_notes(host::App& app);

}  // namespace quillery::shell
