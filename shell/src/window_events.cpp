/*
 * Routes window events by label and reacts to display changes and session locks. Floating notes
 * get their geometry saved and their changes announced, while the side windows and the dock are
 * hidden on close instead of destroyed. A resized side window has its logical size stored per
 * monitor, and the display handler's placement reads it back later. Both session handlers do
 * nothing until the process-wide app handle is set.
 */
#include "quillery/shell/window_events.hpp"

#include "process_state.hpp"
#include "quillery/shell/floating.hpp"
#include "quillery/shell/monitor.hpp"
#include "quillery/shell/vault_hold.hpp"
#include "quillery/shell/window_sizes.hpp"

namespace quillery::shell {
namespace {

bool is_side_window(std::string_view label) { return label == "settings" || label == "all_notes"; }

void release_hold(const AppHandle& app, std::string_view label) {
    if (app.vault()) (void)update_vault_hold(app.app(), *app.vault(), label, false);
}

// Minimised and maximised sizes are skipped, so they do not replace the size of the normal window.
// Physical pixels are divided by the scale: 1200 wide at 1.5 counts as 800.
void remember_resized(host::Window& window, const host::PhysicalSize& size) {
    if (auto m = window.is_minimized(); m && m.value()) return;
    if (auto m = window.is_maximized(); m && m.value()) return;
    auto monitor = window.current_monitor();
    if (!monitor || !monitor.value()) return;
    double scale = window.scale_factor().value_or(1.0);
    // Written as a negation so that a NaN scale is refused along with zero and negatives before
    // the division.
    if (!(scale > 0)) return;
    double width = size.width / scale, height = size.height / scale;
    if (width >= kRememberMinWidth && height >= kRememberMinHeight)
        remember_window_size(window.label(), *monitor.value(), width, height);
}

bool visible(host::Window& window) { return window.is_visible().value_or(false); }

}  // namespace

void handle_window_event(const AppHandle& app, host::Window& window, const host::WindowEvent& event) {
    std::string label = window.label();
    bool floating = is_floating_label(label);
    switch (event.kind) {
        case host::WindowEventKind::Resized:
            if (floating)
                schedule_floating_geometry_save(app, window);
            else if (is_side_window(label))
                remember_resized(window, event.size);
            break;
        case host::WindowEventKind::Moved:
            if (floating) schedule_floating_geometry_save(app, window);
            break;
        case host::WindowEventKind::CloseRequested:
            if (floating) {
                handle_floating_note_close(app, label);
            } else if (is_side_window(label)) {
                event.prevent();
                (void)window.hide();
                // The window lives on hidden instead of being destroyed, so its vault hold has to
                // end here.
                release_hold(app, label);
            } else if (label == "main") {
                // The dock is the program's one way in besides the tray and
                // the hot keys: a close from the window manager hides it.
                event.prevent();
                (void)window.hide();
            }
            break;
        case host::WindowEventKind::Destroyed:
            if (floating) {
                save_pending_floating_geometry(app, label);
                release_hold(app, label);
                emit_floating_notes_changed(app.app(), label);
            } else if (label == "main") {
                // A dock destroyed anyway holds nothing any more.
                release_hold(app, label);
            }
            break;
    }
}

void register_session_notifications(const AppHandle& app) {
    // exchange returns the previous value, so only the first call registers the hooks; a second
    // set would handle each event twice.
    if (detail::session_hook_installed().exchange(true)) return;
    app->on_display_changed([app] { on_display_changed(app); });
    app->on_session_locked([app] { on_session_locked(app); });
}

void on_display_changed(const AppHandle& app) {
    if (!process_app_handle()) return;
    host::App& host = app.app();
    auto dock = host.get_window("main");
    if (dock && app.db()) {
        std::optional<AppSettings> settings;
        {
            // The guard ends with this block because place_window_on_monitor may store a computed
            // size, and remember_window_size takes this same connection lock.
            auto conn = app.db()->lock();
            if (conn) settings = db::load_app_settings(conn->value());
        }
        if (settings) {
            (void)place_dock_window(host, *dock, dock_is_expanded_now(*dock), *settings);
            for (const char* label : {"settings", "all_notes"})
                if (auto w = host.get_window(label); w && visible(*w))
                    (void)place_window_on_monitor(host, *w, settings->target_monitor);
        }
    }
    // Notes are reclamped even when the dock, the database or the settings are absent.
    reclamp_note_windows(host);
}

void on_session_locked(const AppHandle& app) {
    if (!process_app_handle()) return;
    if (VaultState* vault = app.vault()) {
        // The guard lives only for this statement, so the vault lock is free before the events go
        // out.
        if (auto session = vault->lock()) session->value().lock();
    }
    emit_to_all(app.app(), "vault-locked");
    emit_to_all(app.app(), "vault-status-changed");
}

// The limit is 100 logical pixels, strictly: at scale 1.5 a width of 150 is collapsed and 151 is
// expanded.
bool is_dock_expanded(const host::Window& window, double physical_width) {
    double scale = window.scale_factor().value_or(1.0);
    return physical_width > scale * 100.0;
}

host::Result<host::PhysicalSize> read_inner_size(const host::Window& window) { return window.inner_size(); }

bool dock_is_expanded_now(const host::Window& window) {
    auto outer = window.outer_size();
    if (outer) return is_dock_expanded(window, outer.value().width);
    auto inner = read_inner_size(window);
    if (inner) return is_dock_expanded(window, inner.value().width);
    return false;
}

}  // namespace quillery::shell
