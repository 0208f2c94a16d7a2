// Window events of every window, and the dock's display-change and
// session-lock handling.
#pragma once

#include <cstdint>

#include "quillery/host/host.hpp"
#include "quillery/shell/app_handle.hpp"

namespace quillery::shell {

// Smallest size worth remembering, logical pixels.
inline constexpr double kRememberMinWidth = 500;
inline constexpr double kRememberMinHeight = 350;

void handle_window_event(const AppHandle& app, host::Window& window, const host::WindowEvent& event);

// Hooks the display-change and session-lock notices once per process. They
// belong to the application, so closing the dock window never stops them.
void register_session_notifications(const AppHandle& app);
// What the dock window procedure does for a work-area or display change,
// and for a session lock.
void on_display_changed(const AppHandle& app);
void on_session_locked(const AppHandle& app);

// Expanded when the physical width is over 100 times the scale factor.
bool is_dock_expanded(const host::Window& window, double physical_width);
host::Result<host::PhysicalSize> read_inner_size(const host::Window& window);
// The dock expanded test on the window's outer width, else its inner width,
// else collapsed.
bool dock_is_expanded_now(const host::Window& window);

}  // namespace quillery::shell
