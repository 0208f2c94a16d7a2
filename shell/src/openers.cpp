/*
 * Opens the Settings and All Notes windows, reusing a window that already has the label. Both
 * openers fill an OpenerSpec and hand it to open_window, which either refreshes the existing
 * window or builds a new one. An open page learns its tab through a script and an event, while a
 * new one gets it in its address.
 */
#include "quillery/shell/openers.hpp"

#include "page_address.hpp"
#include "quillery/host/services.hpp"
#include "quillery/shell/window_sizes.hpp"

namespace quillery::shell {
namespace {

// The url and title serve only a window that is built, and reload_script only one that already
// exists. The script is a view, so its text must outlive the call.
struct OpenerSpec {
    std::string label;
    std::string url;
    std::string title;
    std::string_view reload_script;
};

AppResult<void> open_window(const AppHandle& app, const OpenerSpec& spec, const std::optional<std::string>& tab) {
    // Read under the lock, place without it: placing may remember a size.
    std::string target = load_settings_or_defaults(app).target_monitor;
    host::App& host = app.app();
    if (auto window = host.get_window(spec.label)) {
        (void)place_window_on_monitor(host, *window, target);
        // A failed show or focus ends the call, so the scripts and the event below are skipped;
        // placing and unminimizing are best effort.
        if (auto shown = window->show(); !shown) return fail(AppError::window(shown.error().message));
        (void)window->unminimize();
        if (auto focused = window->set_focus(); !focused) return fail(AppError::window(focused.error().message));
        (void)window->eval(std::string(spec.reload_script));
        if (tab) {
            (void)window->eval(switch_tab_script(*tab));
            emit_to_all(host, "switch-settings-tab", "{\"tab\":" + host::json_quote(*tab) + "}");
        }
        return {};
    }
    host::WindowConfig config;
    config.label = spec.label;
    config.url = spec.url;
    config.title = spec.title;
    config.min_size = std::make_pair(600.0, 400.0);
    config.resizable = true;
    config.decorations = false;
    // Shown once placed, not first at the builder's size.
    config.visible = false;
    auto built = host.build_window(config);
    // Only a failed build is an error for a new window; later placing, showing and focusing may
    // fail without changing the result.
    if (!built) return fail(AppError::window(built.error().message));
    (void)place_window_on_monitor(host, *built.value(), target);
    (void)built.value()->show();
    (void)built.value()->set_focus();
    return {};
}

}  // namespace

// Quoting turns the tab into a string literal, so quotes in it can't end the argument early. The
// test in front makes the script do nothing on a page without the function.
std::string switch_tab_script(std::string_view tab) {
    return "if (window.switchToTab) window.switchToTab(" + host::json_quote(tab) + ");";
}

// The tab "a b" gives "settings.html?tab=a%20b". An empty but present tab still adds "?tab=",
// unlike an absent one.
std::string settings_page_url(const std::optional<std::string>& tab) {
    if (!tab) return "settings.html";
    return "settings.html?tab=" + detail::percent_encode(*tab);
}

AppResult<void> open_settings_window(const AppHandle& app, const std::optional<std::string>& tab) {
    return open_window(app, {"settings", settings_page_url(tab), "Quillery \u2014 Settings", kLoadSettingsScript}, tab);
}

AppResult<void> open_all_notes_window(const AppHandle& app) {
    return open_window(app, {"all_notes", "all-notes.html", "Quillery \u2014 All Notes", kLoadNotesScript},
                       std::nullopt);
}

}  // namespace quillery::shell
