/*
 * Remembers a logical size for each pair of window label and monitor, and sizes and centres
 * windows from it. Sizes live in a locked in-memory cache, filled from the settings table by
 * load_window_sizes and written through to it by remember_window_size. Placement looks in the
 * cache first and clamps what it finds to the work area; on a miss it computes a size and
 * remembers that. Loading has to come first, since it also sets the process handle through which
 * later sizes reach the database.
 */
#include "quillery/shell/window_sizes.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "process_state.hpp"

namespace quillery::shell {
namespace {

constexpr std::string_view kRowPrefix = "win_size_";
constexpr double kMinWidth = 600, kMinHeight = 400, kMargin = 40;

bool alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string one_decimal(double v) {
    // read_number accepts this text, because from_chars takes nan in either letter case, so a NaN
    // survives the round trip.
    if (std::isnan(v)) return "NaN";
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, res.ptr);
}

std::optional<double> read_number(std::string_view text) {
    // The whole text, a plain decimal number: no blank, no hexadecimal.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    for (char c : text)
        if (c == 'x' || c == 'X' || c == 'p' || c == 'P') return std::nullopt;
    double v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: what a decimal reader gives.
        bool negative = text.front() == '-';
        auto e = text.find_first_of("eE");
        // The sign of the exponent tells underflow from overflow: 1e-400 becomes 0 and -1e400
        // becomes negative infinity.
        bool tiny = e != std::string_view::npos && text.find('-', e) != std::string_view::npos;
        return tiny ? (negative ? -0.0 : 0.0) : (negative ? -INFINITY : INFINITY);
    }
    // from_chars stops at the first character it cannot use, so the end check refuses a number
    // with a trailing blank.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// Lesser and greater where a value that is not a number gives the other.
double min_of(double a, double b) { return std::fmin(a, b); }
double max_of(double a, double b) { return std::fmax(a, b); }

}  // namespace

// Size and scale are part of the key, so a new resolution or scaling starts with no remembered
// size. A monitor named "DELL 27" at 1920 by 1080 and scale 1.5 gives "DELL_27_1920x1080_150dpi".
std::string monitor_size_key(const host::Monitor& monitor) {
    std::string name;
    if (!monitor.name) {
        name = "mon";
    } else {
        const std::string& n = *monitor.name;
        int32_t i = 0, len = static_cast<int32_t>(n.size());
        while (i < len) {
            int32_t start = i;
            UChar32 c;
            U8_NEXT(reinterpret_cast<const uint8_t*>(n.data()), i, len, c);
            // U8_NEXT moves i past the whole character and sets c negative for malformed UTF-8, so
            // letters are copied with all their bytes and a bad sequence becomes one underscore.
            if (c >= 0 && alphanumeric(c))
                name.append(n, static_cast<size_t>(start), static_cast<size_t>(i - start));
            else
                name += '_';
        }
    }
    return name + "_" + std::to_string(monitor.size.width) + "x" + std::to_string(monitor.size.height) + "_" +
           std::to_string(round_to_u32(monitor.scale_factor * 100.0)) + "dpi";
}

std::string window_size_cache_key(std::string_view label, const host::Monitor& monitor) {
    return std::string(label) + "_" + monitor_size_key(monitor);
}

std::string window_size_value(double width, double height) { return one_decimal(width) + ":" + one_decimal(height); }

std::optional<LogicalSize> parse_window_size_value(std::string_view value) {
    auto colon = value.find(':');
    // Splits at the first colon; a second one stays in the height text, which read_number then
    // refuses.
    if (colon == std::string_view::npos) return std::nullopt;
    auto w = read_number(value.substr(0, colon));
    auto h = read_number(value.substr(colon + 1));
    if (!w || !h) return std::nullopt;
    return LogicalSize{*w, *h};
}

void load_window_sizes(const AppHandle& app) {
    set_process_app_handle(app);
    DbState* state = app.db();
    if (!state) return;
    auto conn = state->lock();
    if (!conn) return;
    auto stmt = conn->value().prepare("SELECT key, value FROM settings WHERE key LIKE 'win_size_%'");
    if (!stmt) return;
    auto cache = detail::window_size_cache().lock();
    if (!cache) return;
    while (true) {
        auto row = stmt->step();
        if (!row || !*row) break;
        auto key = stmt->column_text(0);
        auto value = stmt->column_text(1);
        if (!key || !value) continue;
        // In LIKE the underscore matches any character and ASCII case is ignored, so the query can
        // return keys without this exact prefix.
        if (key->compare(0, kRowPrefix.size(), kRowPrefix) != 0) continue;
        auto size = parse_window_size_value(*value);
        if (!size) continue;
        cache->value()[key->substr(kRowPrefix.size())] = *size;
    }
}

void remember_window_size(std::string_view label, const host::Monitor& monitor, double width, double height) {
    std::string key = window_size_cache_key(label, monitor);
    {
        // The cache guard is dropped before the connection is locked. load_window_sizes takes the
        // connection first and then the cache, so holding both here in the opposite order could
        // deadlock.
        auto cache = detail::window_size_cache().lock();
        if (cache) cache->value()[key] = LogicalSize{width, height};
    }
    auto app = process_app_handle();
    if (!app || !app->db()) return;
    auto conn = app->db()->lock();
    if (!conn) return;
    (void)conn->value().execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        std::string(kRowPrefix) + key, window_size_value(width, height));
}

std::optional<LogicalSize> recall_window_size(std::string_view label, const host::Monitor& monitor) {
    auto cache = detail::window_size_cache().lock();
    if (!cache) return std::nullopt;
    auto it = cache->value().find(window_size_cache_key(label, monitor));
    if (it == cache->value().end()) return std::nullopt;
    return it->second;
}

LogicalSize clamp_remembered_size(LogicalSize remembered, LogicalSize work) {
    // The outer maximum keeps the upper bound at or above the lower one on tiny screens. For a
    // work area of 1000 by 700 the bounds are 960 and 660, so a remembered 1200 by 300 becomes 960
    // by 400.
    double max_w = max_of(work.width - kMargin, kMinWidth);
    double max_h = max_of(work.height - kMargin, kMinHeight);
    // A remembered value that is not a number passes unchanged.
    auto clamp = [](double v, double lo, double hi) { return std::isnan(v) ? v : std::min(std::max(v, lo), hi); };
    return {clamp(remembered.width, kMinWidth, max_w), clamp(remembered.height, kMinHeight, max_h)};
}

LogicalSize computed_window_size(LogicalSize work) {
    double cap_w = max_of(work.width - kMargin, kMinWidth);
    double cap_h = max_of(work.height - kMargin, kMinHeight);
    double w, h;
    // Either short side is enough for the small layout, while the large one needs both sides. A
    // work area of 1000 by 700 gives 750 by 546, 1920 by 1080 gives 920 by 620, and 2560 by 1400
    // gives 1280 by 812.
    if (work.height < 760 || work.width < 1200) {
        w = min_of(min_of(880, max_of(kMinWidth, 0.75 * work.width)), cap_w);
        h = min_of(min_of(560, max_of(kMinHeight, 0.78 * work.height)), cap_h);
    } else if (work.height >= 1200 && work.width >= 2200) {
        w = min_of(min_of(1280, max_of(920, 0.5 * work.width)), cap_w);
        h = min_of(min_of(850, max_of(620, 0.58 * work.height)), cap_h);
    } else {
        w = max_of(min_of(cap_w, 920), kMinWidth);
        h = max_of(min_of(cap_h, 620), kMinHeight);
    }
    if (std::isnan(w)) w = kMinWidth;
    if (std::isnan(h)) h = kMinHeight;
    return {w, h};
}

AppResult<void> place_window_on_monitor(host::App& app, host::Window& window, std::string_view target_monitor) {
    auto monitor = resolve_target_monitor(app, target_monitor);
    // With no monitor to place on, the window stays as it is and the call still succeeds.
    if (!monitor) return {};
    WorkArea area =
        monitor_work_area(app, *monitor)
            .value_or(WorkArea{monitor->position.x, monitor->position.y, static_cast<std::int32_t>(monitor->size.width),
                               static_cast<std::int32_t>(monitor->size.height)});
    std::string label = window.label();
    double scale = monitor->scale_factor;
    LogicalSize work{area.width / scale, area.height / scale};
    LogicalSize size;
    if (auto remembered = recall_window_size(label, *monitor)) {
        size = clamp_remembered_size(*remembered, work);
    } else {
        size = computed_window_size(work);
        remember_window_size(label, *monitor, size.width, size.height);
    }
    host::PhysicalSize physical{round_to_u32(size.width * scale), round_to_u32(size.height * scale)};
    if (auto maximized = window.is_maximized(); maximized && maximized.value()) (void)window.unmaximize();
    (void)window.set_size(physical);
    // Signed 32-bit arithmetic; the division truncates toward zero.
    auto centre = [](std::int32_t start, std::int32_t span, std::uint32_t size) {
        // Widened to 64 bits so the sum cannot overflow before the cast. A 920 wide window in a
        // 1920 wide area at 0 starts at 500; one wider than its area gets a negative offset and
        // overhangs both sides.
        std::int64_t v = std::int64_t(start) + (std::int64_t(span) - std::int64_t(static_cast<std::int32_t>(size))) / 2;
        return static_cast<std::int32_t>(v);
    };
    (void)window.set_position(
        {centre(area.x, area.width, physical.width), centre(area.y, area.height, physical.height)});
    return {};
}

}  // namespace quillery::shell
