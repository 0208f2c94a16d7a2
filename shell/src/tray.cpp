/*
 * Describes the tray menu and carries out its choices, along with tray clicks and global
 * shortcuts. Events arrive with an id, a click kind or an accelerator and end in shared helpers,
 * which open windows, widen the dock or reset it. Pages are told through events and scripts, and
 * most window calls are best effort. Settings are read from the store for each dock placement, so
 * the latest saved record applies.
 */
#include "quillery/shell/tray.hpp"

#include "quillery/host/services.hpp"
#include "quillery/shell/floating.hpp"
#include "quillery/shell/monitor.hpp"
#include "quillery/shell/openers.hpp"
#include "quillery/shell/window_sizes.hpp"

namespace quillery::shell {
namespace {

// Widens the dock on its target monitor. DbState is released before the
// dock moves: no window event may find it held on this thread.
void expand_dock(const AppHandle& app, host::Window& dock) {
    // Without the database, or when its lock fails, the dock keeps its size and place; callers
    // still go on to show it.
    if (!app.db()) return;
    AppSettings settings;
    {
        auto conn = app.db()->lock();
        if (!conn) return;
        settings = db::load_app_settings(conn->value());
    }
    (void)place_dock_window(app.app(), dock, true, settings);
}

void show_and_focus(host::Window& window) {
    (void)window.show();
    (void)window.set_focus();
}

void open_settings_and_run(const AppHandle& app, const std::string& tab, std::string_view script) {
    (void)open_settings_window(app, tab);
    // The opener returns only a status, so the window is looked up again; if it could not be
    // opened, neither the script nor the event is sent.
    auto settings = app->get_window("settings");
    if (!settings) return;
    (void)settings->eval(std::string(script));
    emit_to_all(app.app(), "switch-settings-tab", "{\"tab\":" + host::json_quote(tab) + "}");
}

void reset_dock(const AppHandle& app) {
    host::App& host = app.app();
    if (auto dock = host.get_window("main")) {
        // Two records tell two outcomes apart: settings is filled once loaded, saved only once
        // stored. If saving fails, the dock still moves to the primary monitor, but no settings
        // change is announced.
        std::optional<AppSettings> settings, saved;
        if (app.db()) {
            auto conn = app.db()->lock();
            if (conn) {
                settings = db::load_app_settings(conn->value());
                settings->target_monitor = "primary";
                if (db::save_app_settings(conn->value(), *settings)) saved = settings;
            }
        }
        // The lock ended with the inner block, for the reason given at expand_dock. Passing false
        // collapses the dock.
        if (settings) (void)place_dock_window(host, *dock, false, *settings);
        show_and_focus(*dock);
        emit_to_all(host, "dock-position-reset");
        // As the command does: an open Settings page takes over the stored
        // record instead of saving its older copy back later.
        if (saved) emit_to_all(host, "settings-changed", app_settings_to_compact_json(*saved));
    }
    // These windows move even when there is no dock. A hidden one is left alone, and a failed
    // visibility query counts as hidden.
    for (const char* label : {"settings", "all_notes"})
        if (auto w = host.get_window(label); w && w->is_visible().value_or(false))
            (void)place_window_on_monitor(host, *w, "primary");
}

}  // namespace

// The ids are the contract with on_tray_menu_event: one renamed here alone would match no branch
// there, and its item would do nothing.
host::TraySpec tray_spec() {
    host::TraySpec spec;
    spec.tooltip = std::string(kTrayTooltip);
    spec.items = {
        {"new_note", "New Note (Super+Alt+N)", false},
        {"all_notes", "All Notes (Super+Alt+A)", false},
        {"show_floating", "Show floating notes", false},
        {"reset_dock", "Reset Dock Position", false},
        {"settings", "Settings...", false},
        {"help_support", "Help & Support...", false},
        {"check_updates", "Check for Updates...", false},
        {"", "", true},
        {"quit", "Quit Quillery", false},
    };
    return spec;
}

host::Status build_tray(const AppHandle& app) {
    // A missing icon means no tray at all, which counts as success.
    if (!app->has_default_window_icon()) return host::ok_status();
    // Both callbacks keep their own copy of the handle, since they run after this call has
    // returned.
    return app->build_tray(
        tray_spec(), [app](const std::string& id) { on_tray_menu_event(app, id); },
        [app](host::TrayIconEventKind kind) { on_tray_icon_event(app, kind); });
}

void on_tray_menu_event(const AppHandle& app, const std::string& id) {
    host::App& host = app.app();
    if (id == "quit") {
        host.exit(0);
    } else if (id == "all_notes") {
        (void)open_all_notes_window(app);
    } else if (id == "settings") {
        (void)open_settings_window(app, std::nullopt);
    } else if (id == "check_updates") {
        open_settings_and_run(app, "about", kCheckUpdatesScript);
    } else if (id == "help_support") {
        open_settings_and_run(app, "support", kHelpSupportScript);
    } else if (id == "show_floating") {
        show_floating_notes(host);
    } else if (id == "new_note") {
        // Without a dock no event is sent, as the whole action depends on that window.
        if (auto dock = host.get_window("main")) {
            expand_dock(app, *dock);
            emit_to_all(host, "trigger-new-note");
            show_and_focus(*dock);
        }
    } else if (id == "reset_dock") {
        reset_dock(app);
    }
}

void on_tray_icon_event(const AppHandle& app, host::TrayIconEventKind kind) {
    if (kind != host::TrayIconEventKind::LeftClick) return;
    if (auto dock = app->get_window("main")) {
        expand_dock(app, *dock);
        show_and_focus(*dock);
    }
}

void on_global_shortcut(const AppHandle& app, const std::string& accelerator, bool pressed) {
    // Releases are ignored, so one press and release acts once.
    if (!pressed) return;
    auto parsed = host::parse_accelerator(accelerator);
    if (!parsed) return;
    // Only the key is compared, not the modifiers, so two registered shortcuts with the same key
    // would do the same thing.
    if (parsed->key == "a") {
        (void)open_all_notes_window(app);
    } else if (parsed->key == "n") {
        if (auto dock = app->get_window("main")) {
            expand_dock(app, *dock);
            show_and_focus(*dock);
            emit_to_all(app.app(), "trigger-new-note");
        }
    }
}

// Each floating window is asked to take focus in turn, so the last one in the host's list is asked
// last. Windows with other labels are left alone.
void show_floating_notes(host::App& app) {
    for (const auto& window : app.windows()) {
        if (!is_floating_label(window->label())) continue;
        (void)window->unminimize();
        (void)window->show();
        (void)window->set_focus();
    }
}

}  // namespace quillery::shell
