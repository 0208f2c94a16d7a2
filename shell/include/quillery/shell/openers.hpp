// Bringing the Settings and All Notes windows to the front.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quillery/shell/app_handle.hpp"
#include "quillery/store/errors.hpp"

namespace quillery::shell {

inline constexpr std::string_view kLoadSettingsScript = "if (window.loadSettings) window.loadSettings();";
inline constexpr std::string_view kLoadNotesScript = "if (window.loadNotes) window.loadNotes();";

// The script that calls switchToTab with the tab as its one string argument.
std::string switch_tab_script(std::string_view tab);
// "settings.html", or with "?tab=" and the tab percent-encoded.
std::string settings_page_url(const std::optional<std::string>& tab);

// Bodies of the commands of the same names (Window errors carry the host's
// text); also used by the tray and the hot keys.
AppResult<void> open_settings_window(const AppHandle& app, const std::optional<std::string>& tab);
AppResult<void> open_all_notes_window(const AppHandle& app);

}  // namespace quillery::shell
