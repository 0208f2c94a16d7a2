// A small program that runs the host with the real configuration and a
// command handler for the end-to-end tests: it echoes, fails on request,
// emits from worker threads and reports on windows through the host.
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QMessageBox>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "quillery/frontend/app_config.hpp"
#include "quillery/host/qt_host.hpp"
#include "quillery/host/services.hpp"

using nlohmann::json;

namespace {

// Null until the setup callback in main stores the app's address. The handler and its worker
// threads dereference it without a check, so setup has to run before the first command that
// reaches for the app.
quillery::host::App* g_app = nullptr;
// Guards the three arrays and two counters below, which are written by host callbacks and read by
// commands. g_app is not covered by it. The mutex is not recursive, so nothing that can come back
// to one of those callbacks may run while it is held.
std::mutex g_mu;
// Grows for the whole run and is not emptied when read, so a test looking for new events has to
// compare with an earlier reply.
json g_window_events = json::array();
// Holds the labels that existed when setup ran; windows opened later through open_window do not
// appear here.
json g_setup_labels = json::array();
json g_shortcuts = json::array();
int g_session_locks = 0;
int g_display_changes = 0;

// The first variable that is set and not empty wins, and the program's folder is appended in each
// case: QUILLERY_DATA_DIR=/tmp/t gives /tmp/t/Quillery. Without HOME the path becomes relative to
// the working directory.
std::string data_dir() {
    const char* base = std::getenv("QUILLERY_DATA_DIR");
    std::string dir;
    if (base && *base) {
        dir = base;
    } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        dir = xdg;
    } else {
        const char* home = std::getenv("HOME");
        dir = std::string(home ? home : ".") + "/.local/share";
    }
    return dir + "/Quillery";
}

template <class T>
json result_json(const quillery::host::Result<T>& r) {
    // A failure becomes an object with an "error" key in the place of the value, so one failed
    // query does not cost the caller the rest of a combined reply. Commands that use this resolve
    // even on failure, and the test has to look for that key.
    if (!r) return json{{"error", r.error().message}};
    return json(r.value());
}

json monitor_json(const quillery::host::Monitor& m) {
    // Each inner list is a pair that starts with a string, which is what makes nlohmann build an
    // object from the outer list. The four numbers of work_area do not have that shape and become
    // an array in the order x, y, width, height.
    return {{"name", m.name.value_or("")},
            {"width", m.size.width},
            {"height", m.size.height},
            {"x", m.position.x},
            {"y", m.position.y},
            {"scale_factor", m.scale_factor},
            {"work_area", {m.work_area.x, m.work_area.y, m.work_area.width, m.work_area.height}}};
}

json window_state(quillery::host::Window& w) {
    json state;
    state["label"] = w.label();
    state["visible"] = result_json(w.is_visible());
    state["focused"] = result_json(w.is_focused());
    state["minimized"] = result_json(w.is_minimized());
    state["maximized"] = result_json(w.is_maximized());
    state["always_on_top"] = result_json(w.is_always_on_top());
    state["title"] = result_json(w.title());
    state["url"] = result_json(w.url());
    state["scale_factor"] = result_json(w.scale_factor());
    // Size and position are left out when the query fails, unlike the fields above, which then
    // carry an error object.
    if (auto s = w.inner_size()) state["inner_size"] = {s.value().width, s.value().height};
    if (auto p = w.outer_position()) state["outer_position"] = {p.value().x, p.value().y};
    return state;
}

// Returns true when the command is known, even if it was rejected or will be answered later from a
// thread; false means no reply was given here.
bool handle(quillery::host::Invocation& inv) {
    // With exceptions turned off, malformed text yields a discarded value. That and anything but
    // an object are replaced by an empty object, because value() below throws on other JSON types.
    // A missing key then takes its default, while a present key of the wrong type still throws.
    json args = json::parse(inv.args_json, nullptr, false);
    if (args.is_discarded() || !args.is_object()) args = json::object();
    // Worker threads capture this by value instead of inv, which is only a reference to the
    // caller's object and may be gone once the handler has returned.
    auto reply = inv.reply;
    // Replies are JSON text on both paths: success is the literal null, and an error message has
    // to be quoted before it is passed on.
    auto done = [&](const quillery::host::Status& s) {
        if (s)
            reply->resolve("null");
        else
            reply->reject(quillery::host::json_quote(s.error().message));
    };
    const std::string& c = inv.command;
    if (c == "echo") {
        reply->resolve(json{{"args", args}, {"window", inv.window}}.dump());
    } else if (c == "fail") {
        reply->reject(quillery::host::json_quote(args.value("message", "failed")));
    } else if (c == "later") {
        // Answered from another thread after a while; an event named by
        // then_emit follows the answer.
        json value = args.value("value", json());
        int ms = args.value("ms", 50);
        std::string then_emit = args.value("then_emit", "");
        std::thread([reply, value, ms, then_emit] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            reply->resolve(value.dump());
            if (!then_emit.empty()) g_app->emit(then_emit, "null");
        }).detach();
    } else if (c == "emit_from_worker") {
        std::string event = args.value("event", "worker-event");
        int count = args.value("count", 1);
        // The reply comes only after the last emit. A count of 3 sends seq 0, 1 and 2 and then
        // answers 3; a count of 0 sends nothing and answers 0.
        std::thread([reply, event, count] {
            for (int i = 0; i < count; ++i) g_app->emit(event, json{{"seq", i}}.dump());
            reply->resolve(json(count).dump());
        }).detach();
    } else if (c == "window_state") {
        auto w = g_app->get_window(args.value("label", inv.window));
        if (!w)
            reply->reject(quillery::host::json_quote("no such window"));
        else
            reply->resolve(window_state(*w).dump());
    } else if (c == "window_labels") {
        json labels = json::array();
        for (auto& w : g_app->windows()) labels.push_back(w->label());
        reply->resolve(labels.dump());
    } else if (c == "window_do") {
        auto w = g_app->get_window(args.value("label", inv.window));
        std::string op = args.value("op", "");
        // The comma expression rejects and then returns true, since the command itself was
        // recognised.
        if (!w) return reply->reject(quillery::host::json_quote("no such window")), true;
        if (op == "show")
            done(w->show());
        else if (op == "hide")
            done(w->hide());
        else if (op == "focus")
            done(w->set_focus());
        else if (op == "minimize")
            done(w->minimize());
        else if (op == "unminimize")
            done(w->unminimize());
        else if (op == "maximize")
            done(w->maximize());
        else if (op == "unmaximize")
            done(w->unmaximize());
        else if (op == "close")
            done(w->close());
        else if (op == "destroy")
            done(w->destroy());
        else if (op == "on_top")
            done(w->set_always_on_top(args.value("value", true)));
        else if (op == "position")
            done(w->set_position({args.value("x", 0), args.value("y", 0)}));
        else if (op == "size")
            done(w->set_size({args.value("width", 100u), args.value("height", 100u)}));
        else if (op == "eval")
            done(w->eval(args.value("script", "")));
        else
            reply->reject(quillery::host::json_quote("unknown operation " + op));
    } else if (c == "open_window") {
        quillery::host::WindowConfig config;
        config.label = args.value("label", "extra");
        config.url = args.value("url", "index.html");
        config.title = args.value("title", "Quillery test window");
        // The type of the default decides how the argument is read: 400.0 makes it a double, where
        // a plain 400 would cut 400.5 down to an integer.
        config.width = args.value("width", 400.0);
        config.height = args.value("height", 300.0);
        config.visible = args.value("visible", true);
        config.decorations = false;
        auto built = g_app->build_window(config);
        if (built)
            reply->resolve("null");
        else
            reply->reject(quillery::host::json_quote(built.error().message));
    } else if (c == "monitors") {
        json list = json::array();
        // A failed query is answered with an empty list, not with a rejection.
        if (auto m = g_app->available_monitors())
            for (const auto& mon : m.value()) list.push_back(monitor_json(mon));
        reply->resolve(list.dump());
    } else if (c == "window_events") {
        std::lock_guard lock(g_mu);
        reply->resolve(g_window_events.dump());
    } else if (c == "setup_labels") {
        std::lock_guard lock(g_mu);
        reply->resolve(g_setup_labels.dump());
    } else if (c == "register_shortcut") {
        // The reply covers the registration only. Presses arrive later through the handler
        // installed in setup and are read with shortcut_presses.
        done(g_app->register_shortcut(args.value("accelerator", "")));
    } else if (c == "shortcut_presses") {
        std::lock_guard lock(g_mu);
        reply->resolve(g_shortcuts.dump());
    } else if (c == "autostart") {
        // Any word other than enable or disable, the default included, reports the current state.
        std::string op = args.value("op", "status");
        if (op == "enable")
            done(g_app->autostart_enable());
        else if (op == "disable")
            done(g_app->autostart_disable());
        else
            reply->resolve(result_json(g_app->autostart_is_enabled()).dump());
    } else if (c == "save_dialog") {
        // From a worker thread, as the program's file saving does.
        quillery::host::FileDialog dialog;
        dialog.title = "Save";
        dialog.parent = inv.window;
        dialog.file_name = args.value("name", "note.md");
        dialog.filters = {{"Markdown", {"md"}}};
        std::thread([reply, dialog] {
            auto chosen = g_app->save_file_dialog(dialog);
            // There are three outcomes: an error rejects, a chosen path resolves as a JSON string,
            // and an empty optional resolves as null.
            if (!chosen)
                reply->reject(quillery::host::json_quote(chosen.error().message));
            else
                reply->resolve(chosen.value() ? json(*chosen.value()).dump() : "null");
        }).detach();
    } else if (c == "message_dialog") {
        // From a worker thread; answers once the user has closed the box.
        quillery::host::MessageDialog dialog;
        dialog.text = args.value("text", "");
        dialog.parent = inv.window;
        std::thread([reply, dialog] { reply->resolve(result_json(g_app->message_dialog(dialog)).dump()); }).detach();
    } else if (c == "message_boxes") {
        // The open message boxes: their text and whether it is shown literally.
        json boxes = json::array();
        // Qt widgets may only be touched on the GUI thread, so this branch must stay in the
        // handler's own call and not move to a worker; it relies on the host calling the handler
        // there.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                boxes.push_back({{"text", box->text().toStdString()}, {"plain", box->textFormat() == Qt::PlainText}});
        reply->resolve(boxes.dump());
    } else if (c == "display_changes") {
        std::lock_guard lock(g_mu);
        reply->resolve(json(g_display_changes).dump());
    } else if (c == "session_locks") {
        std::lock_guard lock(g_mu);
        reply->resolve(json(g_session_locks).dump());
    } else if (c == "version") {
        reply->resolve(json(g_app->version()).dump());
    } else {
        return false;
    }
    return true;
}

void on_window_event(quillery::host::Window& window, const quillery::host::WindowEvent& event) {
    // Stays empty for a kind the switch does not list, and the event is still recorded.
    const char* kind = "";
    switch (event.kind) {
        case quillery::host::WindowEventKind::Resized:
            kind = "resized";
            break;
        case quillery::host::WindowEventKind::Moved:
            kind = "moved";
            break;
        case quillery::host::WindowEventKind::CloseRequested:
            kind = "close-requested";
            break;
        case quillery::host::WindowEventKind::Destroyed:
            kind = "destroyed";
            break;
    }
    {
        // The inner block releases the lock before hide() is called below. If hiding raised
        // another window event on this thread, locking again here would deadlock.
        std::lock_guard lock(g_mu);
        g_window_events.push_back({{"label", window.label()}, {"kind", kind}});
    }
    // Like the program: these two only hide.
    if (event.kind == quillery::host::WindowEventKind::CloseRequested &&
        (window.label() == "settings" || window.label() == "all_notes")) {
        // Close requests of windows with other labels are recorded but not prevented.
        event.prevent();
        window.hide();
    }
}

}  // namespace

int main(int argc, char** argv) {
    quillery::host::RunOptions options;
    options.context = quillery::frontend::build_app_context();
    // A blank page of our origin for tests that mount page parts by hand;
    // every other path is the program's own.
    options.context.resolve_asset = [](std::string_view path) -> std::optional<quillery::host::Asset> {
        // The match is exact; any other path goes on to load_asset.
        if (path == "/test-blank.html")
            return quillery::host::Asset{
                quillery::frontend::with_content_policy("<!DOCTYPE html><html><head><meta charset=\"UTF-8\"></head>"
                                                        "<body></body></html>"),
                "text/html"};
        return quillery::frontend::load_asset(path);
    };
    options.data_dir = data_dir();
    options.command_handler = handle;
    options.window_event_handler = on_window_event;
    options.setup = [](quillery::host::App& app) {
        // Stored before the callbacks are registered and before setup returns, as the command
        // handler depends on it.
        g_app = &app;
        app.set_shortcut_handler([](const std::string& accelerator, bool pressed) {
            std::lock_guard lock(g_mu);
            // Presses and releases go into the same list, told apart by the pressed flag.
            g_shortcuts.push_back({{"accelerator", accelerator}, {"pressed", pressed}});
        });
        app.on_display_changed([] {
            std::lock_guard lock(g_mu);
            ++g_display_changes;
        });
        app.on_session_locked([] {
            std::lock_guard lock(g_mu);
            ++g_session_locks;
        });
        // Taken only after the registrations above, because their callbacks lock the same mutex
        // and one that ran during its registration would block on it.
        std::lock_guard lock(g_mu);
        for (auto& w : app.windows()) g_setup_labels.push_back(w->label());
    };
    return quillery::host::qt::run(argc, argv, std::move(options));
}
