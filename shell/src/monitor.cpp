/*
 * Turns the host's monitor list into JSON, picks the monitor that a setting names, and computes
 * and applies the dock's rectangle on it. A placement goes from resolve_target_monitor through
 * monitor_work_area and compute_dock_rect to apply_dock_rect, and place_dock_window chains these
 * steps. Choosing and geometry work on plain values alone, while the functions that take a
 * host::App do the queries and fall back when one fails. Nothing is remembered between calls, so a
 * placement uses the monitors as the host reports them at that moment.
 */
#include "quillery/shell/monitor.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "quillery/store/note.hpp"
#include "quillery/store/unicode.hpp"

namespace quillery::shell {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The origin alone identifies a monitor, so two entries that share one count as the same monitor
// whatever their sizes.
bool same_position(const host::Monitor& a, const host::Monitor& b) { return a.position == b.position; }

std::string percent_text(double scale) { return std::to_string(scale_percent_even(scale)); }

// The closing parenthesis matches an opening one written by list_monitors: 1920 by 1080 at scale
// 1.25 gives "1920×1080, 125%)".
std::string dimensions(const host::Monitor& m) {
    return std::to_string(m.size.width) + "\u00d7" + std::to_string(m.size.height) + ", " +
           percent_text(m.scale_factor) + "%)";
}

}  // namespace

std::string monitor_info_to_json(const MonitorInfo& info) {
    // The ordered variant writes keys in the order of assignment; the plain json type would sort
    // them by name.
    nlohmann::ordered_json j;
    j["id"] = info.id;
    j["name"] = info.name;
    j["is_primary"] = info.is_primary;
    j["width"] = info.width;
    j["height"] = info.height;
    j["scale_factor"] = info.scale_factor;
    j["x"] = info.x;
    j["y"] = info.y;
    return dump_compact(j);
}

std::string monitor_infos_to_json(const std::vector<MonitorInfo>& infos) {
    // The elements are already JSON text, so they are joined as they are; an empty list gives
    // "[]".
    std::string out = "[";
    for (size_t i = 0; i < infos.size(); ++i) {
        if (i) out += ",";
        out += monitor_info_to_json(infos[i]);
    }
    return out + "]";
}

// Sizes are logical, and compute_dock_rect multiplies them by the scale factor. A preset that
// matches neither name, the empty one included, gets the last size.
LogicalSize expanded_dock_size(std::string_view card_preset) {
    std::string preset = ascii_lower(card_preset);
    if (preset == "wide") return {560, 740};
    if (preset == "comfortable") return {480, 660};
    return {390, 640};
}

// Casting a double that is out of range is undefined behaviour, so NaN becomes 0 and both ends
// saturate before the cast. 487.5 gives 488 and -2.5 gives -3.
std::int32_t round_to_i32(double value) {
    if (std::isnan(value)) return 0;
    double r = std::round(value);  // halves away from zero
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

std::uint32_t round_to_u32(double value) {
    if (std::isnan(value)) return 0;
    double r = std::round(value);
    // Takes in negative values too, and -0.4, which rounds to negative zero.
    if (r <= 0) return 0;
    if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

// Scale 1.125 gives 112.5 and so 112, while 1.375 gives 137.5 and so 138. NaN, zero and negative
// scales give 0.
std::uint64_t scale_percent_even(double scale_factor) {
    double v = scale_factor * 100.0;
    if (std::isnan(v) || v <= 0) return 0;
    // The bound lies a little under 2^64, about 1.845e19, so the cast below stays in range;
    // infinity ends here as well.
    if (v >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
    // Nearest, a tie to the even number; exact in binary, so 112.5 is a tie.
    return static_cast<std::uint64_t>(std::nearbyint(v));
}

std::vector<MonitorInfo> list_monitors(const std::vector<host::Monitor>& monitors,
                                       const std::optional<host::Monitor>& primary) {
    std::vector<MonitorInfo> out;
    int secondary = 0;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        MonitorInfo info;
        // When no primary is given, the first entry takes the role. When one is given but no entry
        // has its origin, every entry is listed as secondary.
        info.is_primary = primary ? same_position(m, *primary) : i == 0;
        if (info.is_primary) {
            info.id = "primary";
            info.name = "Primary Display (" + dimensions(m);
        } else {
            ++secondary;
            // The first secondary gets a fixed id, and later ones carry their index in the list,
            // not their count. With the primary at index 0, the monitors at 1 and 2 become
            // "secondary" and "display-2", and choose_target_monitor resolves both ids back to the
            // same entries.
            info.id = secondary == 1 ? "secondary" : "display-" + std::to_string(i);
            info.name = "Secondary Display " + std::to_string(secondary) + " (" + dimensions(m);
        }
        info.width = m.size.width;
        info.height = m.size.height;
        info.scale_factor = m.scale_factor;
        info.x = m.position.x;
        info.y = m.position.y;
        out.push_back(std::move(info));
    }
    return out;
}

// Accepts decimal digits with at most one leading plus: "+2" gives 2 and "007" gives 7, while "",
// "+", "-1" and "1 " give nothing.
std::optional<std::uint64_t> parse_display_index(std::string_view digits) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, because unsigned overflow would wrap silently. At
        // 1844674407370955161 a next digit of 5 still fits, giving the largest 64-bit value, and a
        // 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// The result is empty only when there are no monitors and no framework primary. A target that is
// unknown or can't be met falls back to the primary.
std::optional<host::Monitor> choose_target_monitor(const std::vector<host::Monitor>& monitors,
                                                   const std::optional<host::Monitor>& framework_primary,
                                                   std::string_view target,
                                                   const std::optional<host::PhysicalPosition>& cursor) {
    if (monitors.empty()) return framework_primary;
    host::Monitor primary = framework_primary ? *framework_primary : monitors.front();
    std::string wanted = unicode::to_lower(unicode::trim(target));
    if (wanted == "secondary") {
        // Takes the first monitor in list order with another origin than the primary; with a
        // single monitor the loop finds none.
        for (const auto& m : monitors)
            if (!same_position(m, primary)) return m;
        return primary;
    }
    if (wanted == "cursor") {
        if (cursor) {
            for (const auto& m : monitors) {
                // The 64-bit values keep origin plus size from overflowing. Left and top edges are
                // inside and right and bottom edges outside, so on a monitor 1920 wide at x 0 a
                // cursor at 1920 belongs to the neighbour.
                std::int64_t px = cursor->x, py = cursor->y;
                std::int64_t x = m.position.x, y = m.position.y;
                if (x <= px && px < x + m.size.width && y <= py && py < y + m.size.height) return m;
            }
        }
        return primary;
    }
    constexpr std::string_view prefix = "display-";
    if (wanted.size() >= prefix.size() && std::string_view(wanted).substr(0, prefix.size()) == prefix) {
        // The index is zero-based over the whole list, primary included. Missing digits, a parse
        // failure or an index past the end all lead to the primary.
        auto index = parse_display_index(std::string_view(wanted).substr(prefix.size()));
        if (index && *index < monitors.size()) return monitors[*index];
        return primary;
    }
    return primary;
}

std::vector<MonitorInfo> get_available_monitors(host::App& app) {
    auto monitors = app.available_monitors();
    if (!monitors) return {};
    std::optional<host::Monitor> primary;
    // A failed query leaves primary empty, and list_monitors then treats the first entry as
    // primary.
    if (auto p = app.primary_monitor()) primary = p.value();
    return list_monitors(monitors.value(), primary);
}

std::optional<WorkArea> monitor_work_area(host::App& app, const host::Monitor& monitor) {
    // The work area is asked for at a point 10 pixels in from the monitor's top left corner. The
    // sum is made in 64 bits, since signed 32-bit overflow would be undefined.
    host::PhysicalPosition corner{static_cast<std::int32_t>(std::int64_t(monitor.position.x) + 10),
                                  static_cast<std::int32_t>(std::int64_t(monitor.position.y) + 10)};
    auto area = app.work_area_at(corner);
    if (!area) return std::nullopt;
    const auto& r = area.value();
    return WorkArea{r.x, r.y, r.width, r.height};
}

namespace {
WorkArea monitor_rect(const host::Monitor& m) {
    return {m.position.x, m.position.y, static_cast<std::int32_t>(m.size.width),
            static_cast<std::int32_t>(m.size.height)};
}
}  // namespace

// Keeps one entry per monitor in the host's order: where the work area is unavailable, the
// monitor's full rectangle stands in, so indexes still match the monitor list.
std::vector<WorkArea> monitor_work_areas(host::App& app) {
    auto monitors = app.available_monitors();
    if (!monitors) return {};
    std::vector<WorkArea> areas;
    for (const auto& m : monitors.value()) areas.push_back(monitor_work_area(app, m).value_or(monitor_rect(m)));
    return areas;
}

std::optional<WorkArea> window_work_area(host::App& app, const host::Window& window) {
    auto current = window.current_monitor();
    // The query can fail, or succeed with no monitor; both give an empty result here, while a
    // missing work area falls back to the full rectangle below.
    if (!current || !current.value()) return std::nullopt;
    return monitor_work_area(app, *current.value()).value_or(monitor_rect(*current.value()));
}

std::optional<host::Monitor> resolve_target_monitor(host::App& app, std::string_view target) {
    std::optional<host::Monitor> primary;
    if (auto p = app.primary_monitor()) primary = p.value();
    auto monitors = app.available_monitors();
    if (!monitors || monitors.value().empty()) return primary;
    std::optional<host::PhysicalPosition> cursor;
    // The cursor is queried only for the target that needs it. This must normalize the name as
    // choose_target_monitor does, or that function would get no cursor and pick the primary.
    if (unicode::to_lower(unicode::trim(target)) == "cursor")
        if (auto c = app.cursor_position()) cursor = c.value();
    return choose_target_monitor(monitors.value(), primary, target, cursor);
}

// Puts the dock at the left or right edge of the area, centred vertically. For a work area of 1920
// by 1040 at the origin, scale 1.25 and the 390 by 640 size, w is 488 and h is 800, so on the
// right x is 1432 and y is 120. A position other than "left" means right.
DockRect compute_dock_rect(std::int32_t monitor_x, std::int32_t monitor_y, std::uint32_t monitor_width,
                           std::uint32_t monitor_height, const std::optional<WorkArea>& work_area, double scale_factor,
                           bool expanded, std::string_view dock_position, std::string_view card_preset) {
    LogicalSize size = expanded ? expanded_dock_size(card_preset) : kCollapsedDock;
    bool left = ascii_lower(dock_position) == "left";
    std::int64_t ax, ay, aw, ah;
    if (work_area) {
        ax = work_area->x, ay = work_area->y, aw = work_area->width, ah = work_area->height;
    } else {
        ax = monitor_x, ay = monitor_y, aw = monitor_width, ah = monitor_height;
    }
    std::int64_t w = round_to_i32(size.width * scale_factor);
    std::int64_t h = round_to_i32(size.height * scale_factor);
    // Keeps span from going negative: 640 at scale 2 would be 1280, but in an area 1040 high h
    // becomes 1040 and y the area's top.
    h = std::min(h, ah);
    std::int64_t x = left ? ax : ax + aw - w;
    std::int64_t span = ah - h;
    std::int64_t y = ay + span / 2;  // truncates toward zero
    y = std::max(ay, std::min(y, ay + span));
    // The arithmetic above runs in 64 bits; values outside 32 bits saturate here instead of
    // wrapping.
    auto clamp32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    };
    return {clamp32(x), clamp32(y), clamp32(w), clamp32(h)};
}

// Host failures are dropped, so the result is success even if the window did not change. Negative
// sizes become 0 first, as converting -1 to unsigned would give 4294967295.
AppResult<void> apply_dock_rect(host::Window& window, const DockRect& rect, bool always_on_top) {
    // No native handle on this platform: size, then position, through the host.
    (void)window.set_size(
        {static_cast<std::uint32_t>(std::max(rect.width, 0)), static_cast<std::uint32_t>(std::max(rect.height, 0))});
    (void)window.set_position({rect.x, rect.y});
    (void)window.set_always_on_top(always_on_top);
    return {};
}

AppResult<void> place_dock_window(host::App& app, host::Window& window, bool expanded, const AppSettings& settings) {
    auto monitor = resolve_target_monitor(app, settings.target_monitor);
    // With no monitor to place on, the window stays where it is and the call still succeeds.
    if (!monitor) return {};
    auto area = monitor_work_area(app, *monitor);
    // The scale is that of the target monitor, since the window may still be on another one.
    DockRect rect =
        compute_dock_rect(monitor->position.x, monitor->position.y, monitor->size.width, monitor->size.height, area,
                          monitor->scale_factor, expanded, settings.dock_position, settings.card_preset);
    return apply_dock_rect(window, rect, settings.always_on_top);
}

}  // namespace quillery::shell
