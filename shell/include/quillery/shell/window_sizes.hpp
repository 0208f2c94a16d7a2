// Remembered sizes of the Settings and All Notes windows, per window and per
// monitor, and the placement that sizes and centres them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quillery/host/host.hpp"
#include "quillery/shell/app_handle.hpp"
#include "quillery/shell/monitor.hpp"
#include "quillery/store/errors.hpp"

namespace quillery::shell {

// "{name}_{w}x{h}_{percent}dpi": punctuation in the name as "_", "mon" for
// an unnamed monitor.
std::string monitor_size_key(const host::Monitor& monitor);
// "{label}_{monitor key}".
std::string window_size_cache_key(std::string_view label, const host::Monitor& monitor);
// The stored value: "880.0:560.0" (one decimal, ties to the even digit).
std::string window_size_value(double width, double height);
// The reader of that value; none for a value that does not read.
std::optional<LogicalSize> parse_window_size_value(std::string_view value);

// Fills APP_HANDLE and loads every "win_size_" row into the cache.
void load_window_sizes(const AppHandle& app);
// Stores the size in the cache and, once APP_HANDLE is set, in its row.
void remember_window_size(std::string_view label, const host::Monitor& monitor, double width, double height);
std::optional<LogicalSize> recall_window_size(std::string_view label, const host::Monitor& monitor);

// The pure size rule: the remembered size clamped, or a size from the
// logical work area.
LogicalSize clamp_remembered_size(LogicalSize remembered, LogicalSize work);
LogicalSize computed_window_size(LogicalSize work);

// Sizes and centres the window on the target monitor; success in every case.
// No caller may hold DbState: a computed size is remembered in the database.
AppResult<void> place_window_on_monitor(host::App& app, host::Window& window, std::string_view target_monitor);

namespace testing {
// Makes the size cache's lock poisoned, as a failing holder would.
void poison_window_size_cache();
}  // namespace testing

}  // namespace quillery::shell
