/*
 * Loads and saves the app settings and carries out the window commands: placing, hiding, closing,
 * maximizing and dragging. A settings change is normalised, checked against the vault state,
 * stored, applied to the open windows and then announced by an event. The database lock is
 * released before any window is moved, because moving one can lead back to the database on the
 * same thread. The dock is the window labelled "main"; "settings" and "all_notes" are the side
 * windows, which are hidden instead of closed.
 */
#include "quillery/commands/windows.hpp"

#include "quillery/commands/events.hpp"
#include "quillery/shell/vault_hold.hpp"
#include "quillery/shell/window_events.hpp"
#include "quillery/shell/window_sizes.hpp"
#include "quillery/store/vault.hpp"

namespace quillery::commands {

namespace {

constexpr const char* kOtherWindows[] = {"settings", "all_notes"};

// Turns a host status into the commands' own error type, keeping the host's message.
AppResult<void> window_call(host::Status status) {
    if (!status) return fail(AppError::window(status.error().message));
    return {};
}

// Skips windows that do not exist or are hidden; one whose visibility cannot be read counts as
// hidden. Placement is best effort, so one window that fails does not stop the next.
void place_visible_windows(host::App& app, const std::string& target_monitor) {
    for (const char* label : kOtherWindows)
        if (auto window = app.get_window(label); window && window->is_visible().value_or(false))
            (void)shell::place_window_on_monitor(app, *window, target_monitor);
}

// Lists the settings that affect where or how the dock is shown. A new setting of that sort has to
// be added here, or saving it will not move the dock until something else does.
bool places_windows_differently(const AppSettings& a, const AppSettings& b) {
    return a.dock_position != b.dock_position || a.always_on_top != b.always_on_top ||
           a.target_monitor != b.target_monitor || a.card_preset != b.card_preset;
}

}  // namespace

// Unknown values fall back instead of failing. The match is exact and case-sensitive: a theme of
// "Dark" becomes "system", and an unknown card preset becomes "standard".
AppSettings normalise_settings(AppSettings settings) {
    if (settings.theme != "dark" && settings.theme != "light" && settings.theme != "system") settings.theme = "system";
    const auto& preset = settings.card_preset;
    if (preset != "wide" && preset != "compact" && preset != "standard" && preset != "comfortable")
        settings.card_preset = "standard";
    return settings;
}

// Returns a copy and lets go of the database lock, which is why the placement commands below can
// call it first and then move windows.
AppResult<AppSettings> get_app_settings(CommandContext& ctx) {
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    return db::load_app_settings(**conn);
}

// What is stored may differ from what was asked for, since normalising and the dock lock rules can
// change it. The event at the end carries the stored values, so listeners should take those over.
AppResult<void> save_app_settings(CommandContext& ctx, AppSettings settings) {
    settings = normalise_settings(std::move(settings));
    AppSettings previous;
    {
        auto conn = ctx.db.lock();
        if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
        previous = db::load_app_settings(**conn);
        auto exists = db::vault_exists(**conn);
        if (!exists) return fail(std::move(exists).error());
        // Without a vault nothing could open a locked dock, so the setting is forced off.
        if (!*exists) {
            settings.dock_lock_enabled = false;
        } else if (previous.dock_lock_enabled && !settings.dock_lock_enabled) {
            // The dock lock stays on while the vault is locked.
            auto session = ctx.vault.lock();
            if (!session) return fail(lock_poisoned_error(std::move(session).error()));
            // The request to switch the lock off is overridden without an error, and the other
            // settings are still saved. Switching it on is allowed whether the session is locked
            // or not.
            if (!(*session)->is_unlocked()) settings.dock_lock_enabled = true;
        }
        auto saved = db::save_app_settings(**conn, settings);
        if (!saved) return saved;
    }
    // Placing the other windows may take DbState again: it is released here.
    if (places_windows_differently(previous, settings)) {
        if (auto dock = ctx.app.get_window("main"))
            (void)shell::place_dock_window(ctx.app, *dock, shell::dock_is_expanded_now(*dock), settings);
        // The side windows move only when the monitor changed; the other differences concern the
        // dock alone.
        if (previous.target_monitor != settings.target_monitor) place_visible_windows(ctx.app, settings.target_monitor);
    }
    events::emit(ctx.app, events::kSettingsChanged, app_settings_to_compact_json(settings));
    return {};
}

AppResult<void> reset_dock_position(CommandContext& ctx) {
    AppSettings settings;
    {
        auto conn = ctx.db.lock();
        if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
        settings = db::load_app_settings(**conn);
    }
    if (auto dock = ctx.app.get_window("main")) {
        // Only the monitor is changed in the stored settings; the rest is saved back as it was
        // loaded.
        settings.target_monitor = "primary";
        {
            // A reset that was not saved is reported, not shown as done.
            auto conn = ctx.db.lock();
            if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
            auto saved = db::save_app_settings(**conn, settings);
            if (!saved) return saved;
        }
        (void)shell::place_dock_window(ctx.app, *dock, false, settings);
        (void)dock->show();
        (void)dock->set_focus();
        // Sent after the save has succeeded; a failed save returns before the dock is touched.
        events::emit(ctx.app, events::kDockPositionReset);
    }
    place_visible_windows(ctx.app, "primary");
    events::emit(ctx.app, events::kSettingsChanged, app_settings_to_compact_json(settings));
    return {};
}

// The settings are read under DbState, which is released before any window
// moves: placing the calling window may resize it, and a resized Settings or
// All Notes window stores its size through DbState on this same thread.
AppResult<void> set_dock_expanded(CommandContext& ctx, host::Window& window, bool expanded) {
    auto settings = get_app_settings(ctx);
    if (!settings) return fail(std::move(settings).error());
    return shell::place_dock_window(ctx.app, window, expanded, *settings);
}

// Opens the dock expanded unless the settings ask for a minimized start, hence the negation.
AppResult<void> position_dock_window(CommandContext& ctx, host::Window& window) {
    auto settings = get_app_settings(ctx);
    if (!settings) return fail(std::move(settings).error());
    return shell::place_dock_window(ctx.app, window, !settings->start_minimized, *settings);
}

AppResult<void> close_window(CommandContext& ctx, host::Window& window) {
    std::string label = window.label();
    if (label == "settings" || label == "all_notes") {
        // The window's hold on the vault is released before it is hidden. If that fails, the
        // window stays on screen and the error is returned, so it never disappears with its hold
        // still in place.
        auto released = shell::update_vault_hold(ctx.app, ctx.vault, label, false);
        if (!released) return released;
        return window_call(window.hide());
    }
    return window_call(window.close());
}

AppResult<void> minimize_window(host::Window& window) { return window_call(window.minimize()); }

AppResult<void> toggle_maximize_window(host::Window& window) {
    auto maximized = window.is_maximized();
    // If the state cannot be read, the command fails instead of guessing which way to toggle.
    if (!maximized) return fail(AppError::window(maximized.error().message));
    return window_call(maximized.value() ? window.unmaximize() : window.maximize());
}

AppResult<void> start_window_drag(host::Window& window) { return window_call(window.start_dragging()); }

AppResult<void> set_vault_hold(CommandContext& ctx, const std::string& label, bool hold) {
    return shell::update_vault_hold(ctx.app, ctx.vault, label, hold);
}

std::vector<shell::MonitorInfo> get_available_monitors(CommandContext& ctx) {
    return shell::get_available_monitors(ctx.app);
}

}  // namespace quillery::commands
