/*
 * Opens, lists and places floating note windows and writes their bounds to the database. A window
 * is known by its label, the prefix plus the note id, so the open notes are read from the host's
 * windows and not tracked apart. Moves go into a shared map of pending saves, where a detached
 * thread waits for the deadline and then writes; a window that goes away first has its entry taken
 * out and written at once. Positions are physical pixels and stored sizes logical, so sizes pass
 * through the scale factor.
 */
#include "quillery/shell/floating.hpp"

#include <algorithm>
#include <thread>

#include "page_address.hpp"
#include "process_state.hpp"
#include "quillery/host/services.hpp"
#include "threads.hpp"

namespace quillery::shell {
namespace {

constexpr double kDefaultWidth = 340, kDefaultHeight = 380;
constexpr double kMinWidth = 240, kMinHeight = 200;
// Logical pixels, scaled before use: at a factor of 1.5 they become 120, 48 and 24.
constexpr double kVisibleWidth = 80, kTopStrip = 32, kVisibleStrip = 16;
constexpr double kCascadeFirst = 24, kCascadeStep = 28;

// Length shared by two spans: 0 to 100 and 80 to 200 share 20. Spans that lie apart give 0, not a
// negative number.
std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

std::int32_t to_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Clamps start into [lo, max(lo, lo + span - size)]: the low edge wins when
// the window is larger than the area.
std::int64_t clamp_into(std::int64_t start, std::int64_t lo, std::int64_t span, std::int64_t size) {
    // A size of 340 in a span of 1920 from 0 allows starts from 0 to 1580; a size of 2000 allows
    // only 0.
    std::int64_t hi = std::max(lo, lo + span - size);
    return std::min(std::max(start, lo), hi);
}

double scale_or_one(const host::Window& window) {
    auto s = window.scale_factor();
    return s ? s.value() : 1.0;
}

}  // namespace

// The bare prefix passes too; its note id is then an empty string.
bool is_floating_label(std::string_view label) {
    return label.size() >= kFloatingLabelPrefix.size() &&
           label.substr(0, kFloatingLabelPrefix.size()) == kFloatingLabelPrefix;
}

std::optional<std::string> floating_note_id(std::string_view label) {
    if (!is_floating_label(label)) return std::nullopt;
    return std::string(label.substr(kFloatingLabelPrefix.size()));
}

std::string floating_label(std::string_view note_id) {
    return std::string(kFloatingLabelPrefix) + std::string(note_id);
}

std::string floating_note_url(std::string_view note_id, bool on_top) {
    return "floating-note.html?id=" + detail::percent_encode(note_id) + "&onTop=" + (on_top ? "1" : "0");
}

bool floating_position_visible(std::int32_t x, std::int32_t y, std::int32_t physical_width,
                               const std::vector<WorkArea>& areas, double scale_factor) {
    // Capped at the window's own width, as a very narrow window could otherwise never count as
    // visible.
    std::int64_t need_x = std::min<std::int64_t>(round_to_i32(kVisibleWidth * scale_factor), physical_width);
    std::int64_t strip = round_to_i32(kTopStrip * scale_factor);
    std::int64_t need_y = round_to_i32(kVisibleStrip * scale_factor);
    for (const auto& a : areas) {
        std::int64_t ox = overlap(x, std::int64_t(x) + physical_width, a.x, std::int64_t(a.x) + a.width);
        std::int64_t oy = overlap(y, std::int64_t(y) + strip, a.y, std::int64_t(a.y) + a.height);
        // Both needs must be met in the same area; parts lying in two areas are not added up. At
        // scale 1, a window 340 wide at x 1850 shows only 70 of the needed 80 in an area ending at
        // 1920.
        if (ox >= need_x && oy >= need_y) return true;
    }
    return false;
}

host::PhysicalPosition cascade_beside_dock(host::PhysicalPosition dock, std::uint32_t dock_outer_width,
                                           const WorkArea& area, std::uint32_t width, std::uint32_t height,
                                           double scale_factor, std::size_t open_count, bool dock_on_left) {
    // The offset grows with each open window and moves the new one both away from the dock and
    // down. At scale 1 with two already open it is 24 + 2 * 28 = 80.
    std::int64_t offset = std::int64_t(round_to_i32(kCascadeFirst * scale_factor)) +
                          std::int64_t(open_count) * round_to_i32(kCascadeStep * scale_factor);
    std::int64_t x = dock_on_left ? std::int64_t(dock.x) + dock_outer_width + offset
                                  : std::int64_t(dock.x) - std::int64_t(width) - offset;
    std::int64_t y = std::int64_t(dock.y) + offset;
    // Once the cascade reaches the edge of the area, further windows stop there instead of leaving
    // it.
    x = clamp_into(x, area.x, area.width, width);
    y = clamp_into(y, area.y, area.height, height);
    return {to_i32(x), to_i32(y)};
}

AppResult<host::WindowPtr> open_floating_note_window(const AppHandle& app, std::string_view note_id,
                                                     const std::optional<FloatingNoteRecord>& record, bool dock_on_left,
                                                     bool focus) {
    host::App& host = app.app();
    std::string label = floating_label(note_id);
    // Counted before the window is built, so it does not count itself and the first one gets the
    // smallest offset.
    std::size_t open_count = open_floating_note_ids(host).size();
    bool on_top = record ? record->on_top : true;
    double width = record ? record->width : kDefaultWidth;
    double height = record ? record->height : kDefaultHeight;

    host::WindowConfig config;
    config.label = label;
    config.url = floating_note_url(note_id, on_top);
    config.title = "Quillery note";
    config.width = width;
    config.height = height;
    config.min_size = std::make_pair(kMinWidth, kMinHeight);
    config.skip_taskbar = true;
    config.shadow = true;
    config.resizable = true;
    config.maximizable = false;
    // Stays hidden until it has been placed, so it does not appear in one spot and then jump.
    config.visible = false;
    config.decorations = false;
    config.always_on_top = on_top;
    config.focus = focus;
    auto built = host.build_window(config);
    if (!built) return fail(AppError::window(built.error().message));
    host::WindowPtr window = built.value();

    bool placed = false;
    if (record) {
        double s = scale_or_one(*window);
        // The record's width is logical and the test wants physical pixels: 340 at 1.5 gives 510.
        std::int32_t pw = round_to_i32(record->width * s);
        if (floating_position_visible(record->x, record->y, pw, monitor_work_areas(host), s)) {
            (void)window->set_position({record->x, record->y});
            placed = true;
        }
    }
    // Reached by a note without a record and by one whose stored position is no longer visible. If
    // the dock is missing or cannot be read, the window stays where the host put it.
    if (!placed) {
        if (auto dock = host.get_window("main")) {
            auto pos = dock->outer_position();
            auto size = dock->outer_size();
            auto area = window_work_area(host, *dock);
            if (pos && size && area) {
                double s = scale_or_one(*dock);
                auto at = cascade_beside_dock(pos.value(), size.value().width, *area, round_to_u32(width * s),
                                              round_to_u32(height * s), s, open_count, dock_on_left);
                (void)window->set_position(at);
            }
        }
    }

    // A window left hidden would still be listed as an open note, so it is destroyed before the
    // error is returned.
    if (auto shown = window->show(); !shown) {
        (void)window->destroy();
        return fail(AppError::window(shown.error().message));
    }
    if (focus) (void)window->set_focus();

    // The bounds are read back from the window, since the host may not have applied exactly what
    // was asked. An error from here on concerns the database only: the note is already on screen
    // and stays open.
    auto bounds = read_floating_geometry(*window);
    if (app.db() && bounds) {
        auto conn = app.db()->lock();
        if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
        auto saved =
            db::upsert_floating_note(conn->value(), note_id, bounds->x, bounds->y, bounds->width, bounds->height);
        if (!saved) return fail(std::move(saved).error());
    }
    return window;
}

std::optional<FloatingBounds> read_floating_geometry(const host::Window& window) {
    // A minimized window's bounds are not worth storing; without a result, callers leave the saved
    // ones alone. If the query itself fails, the window is taken as not minimized.
    if (auto minimized = window.is_minimized(); minimized && minimized.value()) return std::nullopt;
    auto pos = window.outer_position();
    auto size = window.inner_size();
    auto scale = window.scale_factor();
    if (!pos || !size || !scale) return std::nullopt;
    double s = scale.value();
    // Written as a negation so that a scale that is not a number is refused along with zero and
    // negatives, before the divisions below.
    if (!(s > 0)) return std::nullopt;
    return FloatingBounds{pos.value().x, pos.value().y, round_to_i32(size.value().width / s),
                          round_to_i32(size.value().height / s)};
}

std::vector<std::string> open_floating_note_ids(host::App& app) {
    std::vector<std::string> ids;
    for (const auto& w : app.windows())
        if (auto id = floating_note_id(w->label())) ids.push_back(std::move(*id));
    return ids;
}

void emit_floating_notes_changed(host::App& app, std::optional<std::string_view> closing_label) {
    auto ids = open_floating_note_ids(app);
    // The closing window can still be in the host's list at this point, so its id is removed by
    // hand. A label that is not a floating note's changes nothing.
    if (closing_label)
        if (auto closing = floating_note_id(*closing_label)) std::erase(ids, *closing);
    std::string payload = "[";
    for (size_t i = 0; i < ids.size(); ++i) payload += (i ? "," : "") + host::json_quote(ids[i]);
    emit_to_all(app, "floating-notes-changed", payload + "]");
}

void handle_floating_note_close(const AppHandle& app, std::string_view label) {
    auto id = floating_note_id(label);
    if (!id || !app.db()) return;
    auto conn = app.db()->lock();
    if (!conn) return;
    (void)db::close_floating_note(conn->value(), *id);
}

void schedule_floating_geometry_save(const AppHandle& app, const host::Window& window) {
    const std::string label = window.label();
    auto id = floating_note_id(label);
    if (!id) return;
    // Read before the map is locked, so no host call is made while holding that lock.
    auto bounds = read_floating_geometry(window);
    bool had_entry = false;
    {
        auto saves = detail::pending_floating_saves().lock();
        if (!saves) return;
        auto& map = saves->value();
        auto it = map.find(label);
        had_entry = it != map.end();
        auto& entry = map[label];
        // Each call restarts the delay: moves at 0 and 300 ms lead to one save at about 700 ms.
        entry.due = std::chrono::steady_clock::now() + kFloatingSaveDelay;
        // When the bounds cannot be read now, the entry keeps the last ones that could.
        if (bounds) entry.bounds = bounds;
    }
    // A running saver picks up the later deadline: one saver per window.
    if (!had_entry)
        detail::spawn_detached([app, label, id = *id]() mutable { run_floating_geometry_saver(app, label, id); });
}

namespace {

void write_floating_bounds(const AppHandle& app, const std::string& note_id, const FloatingBounds& bounds) {
    if (!app.db()) return;
    auto conn = app.db()->lock();
    if (!conn) return;
    (void)db::update_floating_bounds(conn->value(), note_id, bounds.x, bounds.y, bounds.width, bounds.height);
}

}  // namespace

void run_floating_geometry_saver(AppHandle app, std::string label, std::string note_id) {
    while (true) {
        std::chrono::steady_clock::duration left{};
        {
            auto saves = detail::pending_floating_saves().lock();
            if (!saves) return;
            auto it = saves->value().find(label);
            // No entry means save_pending_floating_geometry has taken this save over.
            if (it == saves->value().end()) return;
            auto now = std::chrono::steady_clock::now();
            // Checked and removed under one lock, so a move that comes in
            // between always pushes the save back.
            if (it->second.due <= now) {
                saves->value().erase(it);
                break;
            }
            left = it->second.due - now;
        }
        // Sleeps without the lock, then looks again. With a save due at 400 ms that a move at 300
        // ms put off to 700 ms, the thread wakes at 400 and sleeps about 300 more.
        std::this_thread::sleep_for(left);
    }
    // The window is read afresh; the bounds kept in the entry serve only
    // save_pending_floating_geometry.
    auto window = app->get_window(label);
    if (!window) return;
    auto bounds = read_floating_geometry(*window);
    if (bounds) write_floating_bounds(app, note_id, *bounds);
}

void save_pending_floating_geometry(const AppHandle& app, std::string_view label) {
    auto id = floating_note_id(label);
    if (!id) return;
    std::optional<FloatingBounds> bounds;
    {
        auto saves = detail::pending_floating_saves().lock();
        if (!saves) return;
        auto it = saves->value().find(label);
        if (it == saves->value().end()) return;
        // Taken from the entry and not from the window, which may already be gone.
        bounds = it->second.bounds;
        // Its saver finds nothing left to do.
        saves->value().erase(it);
    }
    // The map's lock is released by now, so it is not held while waiting for the database.
    if (bounds) write_floating_bounds(app, *id, *bounds);
}

void reclamp_note_windows(host::App& app) {
    for (const auto& window : app.windows()) {
        if (!is_floating_label(window->label())) continue;
        auto pos = window->outer_position();
        auto size = window->outer_size();
        if (!pos || !size) continue;
        double s = scale_or_one(*window);
        auto areas = monitor_work_areas(app);
        auto target = keep_note_window_visible(pos.value().x, pos.value().y, to_i32(size.value().width),
                                               to_i32(size.value().height), areas, s);
        // A window that is visible enough gets its own position back, and no move is requested for
        // it.
        if (target && !(*target == pos.value())) (void)window->set_position(*target);
    }
}

std::optional<host::PhysicalPosition> keep_note_window_visible(std::int32_t x, std::int32_t y, std::int32_t width,
                                                               std::int32_t height, const std::vector<WorkArea>& areas,
                                                               double scale_factor) {
    // Without a known area there is nothing to clamp to, so the caller leaves the window where it
    // is.
    if (areas.empty()) return std::nullopt;
    if (floating_position_visible(x, y, width, areas, scale_factor)) return host::PhysicalPosition{x, y};
    std::int64_t cx = std::int64_t(x) + width / 2, cy = std::int64_t(y) + height / 2;
    // Squared distance between centres. Coordinates near the 32-bit limits give squares beyond 64
    // bits, hence the wider type.
    auto distance = [&](const WorkArea& a) {
        __int128 dx = std::int64_t(a.x) + a.width / 2 - cx;
        __int128 dy = std::int64_t(a.y) + a.height / 2 - cy;
        return dx * dx + dy * dy;
    };
    auto area_overlap = [&](const WorkArea& a) {
        return overlap(x, std::int64_t(x) + width, a.x, std::int64_t(a.x) + a.width) *
               overlap(y, std::int64_t(y) + height, a.y, std::int64_t(a.y) + a.height);
    };
    const WorkArea* best = &areas.front();
    std::int64_t best_overlap = area_overlap(*best);
    __int128 best_distance = distance(*best);
    for (size_t i = 1; i < areas.size(); ++i) {
        std::int64_t o = area_overlap(areas[i]);
        __int128 d = distance(areas[i]);
        // The larger overlap wins, then the nearer centre; on a full tie the later area is taken.
        // Take two areas 1000 wide at x 0 and 2000, level with each other, and a window 400 wide
        // at 3500: neither overlaps, the centres are 3200 and 1200 away, so the second is chosen
        // and x becomes 2600.
        if (o > best_overlap || (o == best_overlap && d <= best_distance)) {
            best = &areas[i];
            best_overlap = o;
            best_distance = d;
        }
    }
    return host::PhysicalPosition{to_i32(clamp_into(x, best->x, best->width, width)),
                                  to_i32(clamp_into(y, best->y, best->height, height))};
}

}  // namespace quillery::shell
