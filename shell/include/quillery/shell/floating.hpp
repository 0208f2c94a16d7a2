// Floating note windows: opening one where its record or the dock says,
// listing them, marking them closed, saving their bounds after a move and
// keeping them visible after the displays change.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillery/host/host.hpp"
#include "quillery/shell/app_handle.hpp"
#include "quillery/shell/monitor.hpp"
#include "quillery/store/errors.hpp"
#include "quillery/store/floating.hpp"

namespace quillery::shell {

inline constexpr std::string_view kFloatingLabelPrefix = "note_";
inline constexpr std::chrono::milliseconds kFloatingSaveDelay{400};

// Whether the label is a floating note window's, and its note id.
bool is_floating_label(std::string_view label);
std::optional<std::string> floating_note_id(std::string_view label);
std::string floating_label(std::string_view note_id);
// "floating-note.html?id={}&onTop={1|0}" with the id percent-encoded.
std::string floating_note_url(std::string_view note_id, bool on_top);

// Bounds as stored: outer position (physical) and inner size (logical).
struct FloatingBounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const FloatingBounds&) const = default;
};

// The visibility test: enough of the window's width and of its top strip
// lies in one work area. Width is physical.
bool floating_position_visible(std::int32_t x, std::int32_t y, std::int32_t physical_width,
                               const std::vector<WorkArea>& areas, double scale_factor);

// Beside the dock, cascading: the position of a new window of physical size
// (width, height) when `open_count` floating windows are already open.
host::PhysicalPosition cascade_beside_dock(host::PhysicalPosition dock_position, std::uint32_t dock_outer_width,
                                           const WorkArea& dock_area, std::uint32_t width, std::uint32_t height,
                                           double scale_factor, std::size_t open_count, bool dock_on_left);

AppResult<host::WindowPtr> open_floating_note_window(const AppHandle& app, std::string_view note_id,
                                                     const std::optional<FloatingNoteRecord>& record, bool dock_on_left,
                                                     bool focus);
std::optional<FloatingBounds> read_floating_geometry(const host::Window& window);
std::vector<std::string> open_floating_note_ids(host::App& app);
void emit_floating_notes_changed(host::App& app, std::optional<std::string_view> closing_label = std::nullopt);
void handle_floating_note_close(const AppHandle& app, std::string_view label);

void schedule_floating_geometry_save(const AppHandle& app, const host::Window& window);
// The body of one saver thread: waits for the label's deadline, then saves.
void run_floating_geometry_saver(AppHandle app, std::string label, std::string note_id);
// A window going away (closed, or destroyed as the program ends) before its
// save is due: its last bounds are written now.
void save_pending_floating_geometry(const AppHandle& app, std::string_view label);

void reclamp_note_windows(host::App& app);
std::optional<host::PhysicalPosition> keep_note_window_visible(std::int32_t x, std::int32_t y, std::int32_t width,
                                                               std::int32_t height, const std::vector<WorkArea>& areas,
                                                               double scale_factor);

namespace testing {
// Labels whose save is pending now.
std::vector<std::string> pending_floating_saves();
}  // namespace testing

}  // namespace quillery::shell
