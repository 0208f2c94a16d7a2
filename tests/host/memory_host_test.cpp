/*
 * Exercises the in-memory host, which stands in for a real desktop by recording what is asked of
 * it. A test builds a MemoryApp, usually with the real application context, sets its handlers,
 * calls start where it needs the table windows, and then drives the app through host calls or
 * simulated user actions. Results are read back from the recorded scripts, events, URLs, shortcuts
 * and calls. Switches such as fail_operation and fail_emit make chosen operations fail on demand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "quillery/frontend/app_config.hpp"
#include "quillery/host/memory_host.hpp"

namespace {

// Sets the label and url and leaves every other field at its default, which is enough where the
// window's looks don't matter.
quillery::host::WindowConfig window(std::string label, std::string url = "") {
    quillery::host::WindowConfig c;
    c.label = std::move(label);
    c.url = std::move(url);
    return c;
}

// The setup callback runs inside start, after the windows exist, so setup code may look them up at
// once. They are listed in table order and keep the table's visible flags: the dock is shown and
// settings is hidden.
TEST(MemoryHost, CreatesTheTableWindowsBeforeSetup) {
    quillery::host::MemoryApp app(quillery::frontend::build_app_context());
    std::vector<std::string> seen;
    app.start([&](quillery::host::App& a) {
        for (auto& w : a.windows()) seen.push_back(w->label());
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"main", "all_notes", "settings"}));
    EXPECT_TRUE(app.get_window("main")->is_visible().value());
    EXPECT_FALSE(app.get_window("settings")->is_visible().value());
    EXPECT_EQ(app.version(), "0.1.14");
}

TEST(MemoryHost, RecordsScriptsEventsAndRefusedCloses) {
    quillery::host::MemoryApp app(quillery::frontend::build_app_context());
    app.set_window_event_handler([](quillery::host::Window& w, const quillery::host::WindowEvent& e) {
        // Settings is hidden in place of being closed, so it can be shown again later. Closes of
        // other windows go through because nothing calls prevent for them.
        if (e.kind == quillery::host::WindowEventKind::CloseRequested && w.label() == "settings") {
            e.prevent();
            w.hide();
        }
    });
    app.start();
    // get_window hands out the general window type, while user_close, scripts and fail_operation
    // belong to MemoryWindow, so a cast is needed.
    auto settings = std::dynamic_pointer_cast<quillery::host::MemoryWindow>(app.get_window("settings"));
    settings->show();
    // user_close reports whether the window really closed: false here, as the handler refused, and
    // true for the note below.
    EXPECT_FALSE(settings->user_close());
    EXPECT_FALSE(settings->is_visible().value());
    EXPECT_NE(app.get_window("settings"), nullptr);

    auto note = app.build_window(window("note_1", "floating-note.html?id=1&onTop=1"));
    ASSERT_TRUE(note.ok());
    // A label must be unique among open windows, so a second "note_1" is refused while the first
    // is still open.
    EXPECT_FALSE(app.build_window(window("note_1")).ok());
    EXPECT_TRUE(std::dynamic_pointer_cast<quillery::host::MemoryWindow>(note.value())->user_close());
    EXPECT_EQ(app.get_window("note_1"), nullptr);

    settings->eval("if (window.loadSettings) window.loadSettings();");
    // A count of one also shows that the earlier show and refused close recorded no script.
    EXPECT_EQ(settings->scripts().size(), 1u);
    settings->fail_operation("eval");
    EXPECT_FALSE(settings->eval("x").ok());

    // Emitting must work from a thread other than the one that started the app. Joining before the
    // next emit fixes the order the final check relies on.
    std::thread worker([&] { app.emit("notes-changed", "null"); });
    worker.join();
    app.emit("settings-changed", "{}");
    EXPECT_EQ(app.event_names(), (std::vector<std::string>{"notes-changed", "settings-changed"}));
}

// A combination that is already taken and one that can't be parsed are both passed over without
// stopping the loop, so "super+alt+a" still registers after them.
TEST(MemoryHost, SkipsShortcutsThatCannotBeRegistered) {
    quillery::host::MemoryApp app;
    app.set_shortcut_taken("ctrl+alt+n");
    std::vector<std::string> pressed;
    // Releases are filtered out here, so the press with false below leaves no trace in the list.
    app.set_shortcut_handler([&](const std::string& acc, bool down) {
        if (down) pressed.push_back(acc);
    });
    for (const char* acc : {"alt+shift+n", "ctrl+alt+n", "bogus+n", "super+alt+a"}) app.register_shortcut(acc);
    EXPECT_EQ(app.registered_shortcuts(), (std::vector<std::string>{"alt+shift+n", "super+alt+a"}));
    // This combination was refused at registration, so pressing it must not reach the handler.
    app.press_shortcut("ctrl+alt+n");
    app.press_shortcut("super+alt+a", false);
    app.press_shortcut("super+alt+a");
    EXPECT_EQ(pressed, std::vector<std::string>{"super+alt+a"});
}

TEST(MemoryHost, OpenerKeepsToItsScope) {
    quillery::host::MemoryApp app;
    EXPECT_TRUE(app.open_url("https://example.com").ok());
    EXPECT_TRUE(app.open_url("mailto:a@b.c").ok());
    EXPECT_FALSE(app.open_url("file:///tmp").ok());
    EXPECT_FALSE(app.open_url("ftp://example.com").ok());
    // Refused addresses are not recorded, so the list holds just the https and mailto ones, in
    // call order.
    EXPECT_EQ(app.opened_urls(), (std::vector<std::string>{"https://example.com", "mailto:a@b.c"}));
}

}  // namespace

namespace {

// Closing has to report the request first and the destruction second. Nothing refuses the request
// here, so one close call produces both. The final list also shows that start and build_window
// report no events of these kinds.
TEST(MemoryHost, ReportsMovesResizesAndDestructionToTheHandler) {
    quillery::host::MemoryApp app(quillery::frontend::build_app_context());
    std::vector<std::string> seen;
    app.set_window_event_handler([&](quillery::host::Window& w, const quillery::host::WindowEvent& e) {
        switch (e.kind) {
            case quillery::host::WindowEventKind::Moved:
                seen.push_back(w.label() + " moved " + std::to_string(e.position.x) + "," +
                               std::to_string(e.position.y));
                break;
            case quillery::host::WindowEventKind::Resized:
                seen.push_back(w.label() + " resized " + std::to_string(e.size.width) + "x" +
                               std::to_string(e.size.height));
                break;
            case quillery::host::WindowEventKind::CloseRequested:
                seen.push_back(w.label() + " close");
                break;
            case quillery::host::WindowEventKind::Destroyed: {
                // The window is already gone from the list when it is reported.
                auto labels = app.window_labels();
                // The handler calls back into the app while an event is being delivered, so the
                // host has to permit that. A count of 0 proves the label was removed first.
                seen.push_back(w.label() + " destroyed, listed " +
                               std::to_string(std::count(labels.begin(), labels.end(), w.label())));
                break;
            }
        }
    });
    app.start();
    quillery::host::WindowConfig note;
    note.label = "note_a";
    auto built = app.build_window(note);
    ASSERT_TRUE(built.ok());
    auto w = std::dynamic_pointer_cast<quillery::host::MemoryWindow>(built.value());
    // A negative coordinate is valid, as on a screen left of the primary one, and must come back
    // unchanged from outer_position.
    w->user_move({-40, 25});
    w->user_resize({340, 380});
    EXPECT_EQ(w->outer_position().value(), (quillery::host::PhysicalPosition{-40, 25}));
    EXPECT_TRUE(w->close().ok());
    // The shared pointer keeps the object alive after the app has dropped it, so its state can
    // still be queried.
    EXPECT_TRUE(w->destroyed());
    EXPECT_FALSE(w->show().ok());  // a destroyed window refuses everything
    EXPECT_EQ(seen, (std::vector<std::string>{"note_a moved -40,25", "note_a resized 340x380", "note_a close",
                                              "note_a destroyed, listed 0"}));
}

TEST(MemoryHost, SendsEventsToOneWindowOrAll) {
    quillery::host::MemoryApp app(quillery::frontend::build_app_context());
    app.start();
    app.get_window("settings")->emit("switch-settings-tab", "{\"tab\":\"about\"}");
    app.emit("notes-changed", "null");
    // The first field names the target window and is empty for an event sent to all, so both kinds
    // share one list in the order sent.
    EXPECT_EQ(app.events(),
              (std::vector<quillery::host::EmittedEvent>{{"settings", "switch-settings-tab", "{\"tab\":\"about\"}"},
                                                         {"", "notes-changed", "null"}}));
    app.fail_emit(true);
    EXPECT_FALSE(app.emit("x", "null").ok());
}

// One log shared by the app and its windows lets a test check order across them, for instance that
// a resize came before an event and the event before the show.
TEST(MemoryHost, KeepsWindowCallsAndEmissionsInOneOrder) {
    quillery::host::MemoryApp app(quillery::frontend::build_app_context());
    app.start();
    auto main = std::dynamic_pointer_cast<quillery::host::MemoryWindow>(app.get_window("main"));
    // Drops whatever was logged during start, so the expected list begins with the resize.
    app.clear_calls();
    main->set_size({390, 640});
    app.emit("trigger-new-note", "null");
    main->show();
    // A failing call is logged as well: "main.set_focus" appears in the list although it returned
    // an error.
    main->fail_operation("set_focus");
    EXPECT_FALSE(main->set_focus().ok());
    main->emit("x", "null");
    app.build_window(window("note_1"));
    EXPECT_EQ(app.calls(), (std::vector<std::string>{"main.set_size", "emit:trigger-new-note", "main.show",
                                                     "main.set_focus", "main.emit:x", "build:note_1"}));
    // Queries are not calls.
    app.clear_calls();
    (void)main->is_visible();
    (void)main->outer_size();
    EXPECT_TRUE(app.calls().empty());
}

}  // namespace
