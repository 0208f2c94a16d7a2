// Monitors and dock placement: listing the monitors, work areas, the target
// monitor of a setting, and the dock's rectangle at its edge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillery/host/host.hpp"
#include "quillery/store/errors.hpp"
#include "quillery/store/settings.hpp"

namespace quillery::shell {

struct WorkArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const WorkArea&) const = default;
};

struct DockRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const DockRect&) const = default;
};

struct MonitorInfo {
    std::string id;
    std::string name;
    bool is_primary = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale_factor = 1.0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const MonitorInfo&) const = default;
};

// {"id":…,"name":…,"is_primary":…,"width":…,"height":…,"scale_factor":…,"x":…,"y":…}
std::string monitor_info_to_json(const MonitorInfo& info);
// A compact JSON array of monitor_info_to_json.
std::string monitor_infos_to_json(const std::vector<MonitorInfo>& infos);

// Logical dock sizes.
struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};
inline constexpr LogicalSize kCollapsedDock{12, 640};
// The expanded size for a card preset (lower-cased in ASCII only, no trim).
LogicalSize expanded_dock_size(std::string_view card_preset);

// Rounding rules shared by every placement: to the nearest whole number,
// halves away from zero, saturating; not a number gives 0.
std::int32_t round_to_i32(double value);
std::uint32_t round_to_u32(double value);
// The scale as a whole percent: ties to the even number (monitor names).
std::uint64_t scale_percent_even(double scale_factor);

// The pure form of get_available_monitors: the list in system order and the
// framework's primary monitor, when it names one.
std::vector<MonitorInfo> list_monitors(const std::vector<host::Monitor>& monitors,
                                       const std::optional<host::Monitor>& primary);

// The strict reader of the number after "display-": optional "+", at least
// one digit, digits only, leading zeros allowed, no overflow.
std::optional<std::uint64_t> parse_display_index(std::string_view digits);

// The pure form of resolve_target_monitor over a list that is not empty. The
// cursor is read only for "cursor".
std::optional<host::Monitor> choose_target_monitor(const std::vector<host::Monitor>& monitors,
                                                   const std::optional<host::Monitor>& primary, std::string_view target,
                                                   const std::optional<host::PhysicalPosition>& cursor);

// Body of the command get_available_monitors; never fails.
std::vector<MonitorInfo> get_available_monitors(host::App& app);
// The work area of a monitor by the one rule of the shell (the monitor at
// its corner + 10); none when the system cannot tell.
std::optional<WorkArea> monitor_work_area(host::App& app, const host::Monitor& monitor);
// One work area per available monitor (its own rectangle where the system
// gives none); empty when the list cannot be read.
std::vector<WorkArea> monitor_work_areas(host::App& app);
// The work area of the window's current monitor.
std::optional<WorkArea> window_work_area(host::App& app, const host::Window& window);
std::optional<host::Monitor> resolve_target_monitor(host::App& app, std::string_view target);

DockRect compute_dock_rect(std::int32_t monitor_x, std::int32_t monitor_y, std::uint32_t monitor_width,
                           std::uint32_t monitor_height, const std::optional<WorkArea>& work_area, double scale_factor,
                           bool expanded, std::string_view dock_position, std::string_view card_preset);

// Size, position and keep-on-top of the dock; failures are ignored.
AppResult<void> apply_dock_rect(host::Window& window, const DockRect& rect, bool always_on_top);
// Places the dock window on its target monitor; success in every case.
AppResult<void> place_dock_window(host::App& app, host::Window& window, bool expanded, const AppSettings& settings);

}  // namespace quillery::shell
