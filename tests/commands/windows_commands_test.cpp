// Settings, dock, window and floating note commands over the in-memory host.
#include <future>

#include "command_fixture.hpp"
#include "quillery/store/floating.hpp"
#include "quillery/store/vault.hpp"

namespace quillery::test {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

// Makes a 1920 x 1080 monitor whose work area is 40 pixels shorter at the bottom. The x offset
// places monitors side by side.
host::Monitor monitor(int x, const char* name) {
    host::Monitor m;
    m.name = name;
    m.size = {1920, 1080};
    m.position = {x, 0};
    m.work_area = {x, 0, 1920, 1040};
    return m;
}

class WindowCommandsTest : public CommandTest {
protected:
    std::string settings_args(const AppSettings& s) {
        return R"({"settings":)" + app_settings_to_compact_json(s) + "}";
    }
    host::PhysicalPosition position(const std::string& label) {
        return app.get_window(label)->outer_position().value();
    }
    // Creates a plain note, cuts its UUID out of the reply and clears the events, so the next
    // event check sees only what the test itself causes.
    std::string create_note() {
        std::string note = ok("create_note", R"({"payload":{"title":"float"}})");
        app.clear_events();
        return note.substr(7, 36);
    }
};

TEST_F(WindowCommandsTest, SaveNormalisesThemeAndPresetAndReportsWhatWasSaved) {
    struct Row {
        const char* theme;
        const char* preset;
        const char* saved_theme;
        const char* saved_preset;
    };
    // Names are matched with case, so "Dark" and "Wide" fall back to "system" and "standard". The
    // two fields fall back independently: the empty theme in the last row does not disturb its
    // valid preset.
    for (const Row& row : {Row{"Dark", "Wide", "system", "standard"}, Row{"light", "compact", "light", "compact"},
                           Row{"", "comfortable", "system", "comfortable"}}) {
        SCOPED_TRACE(row.theme);
        AppSettings sent;
        sent.theme = row.theme;
        sent.card_preset = row.preset;
        sent.dock_lock_enabled = true;  // no vault: saved off
        app.clear_events();
        EXPECT_EQ(ok("save_app_settings", settings_args(sent)), "null");
        AppSettings saved = stored_settings();
        EXPECT_EQ(saved.theme, row.saved_theme);
        EXPECT_EQ(saved.card_preset, row.saved_preset);
        EXPECT_FALSE(saved.dock_lock_enabled);
        // The event must carry the settings as stored, not as sent, or the open pages would show
        // values that were never saved.
        EXPECT_EQ(events(), (Events{{"settings-changed", app_settings_to_compact_json(saved)}}));
    }
}

TEST_F(WindowCommandsTest, DockLockStaysOnWhileTheVaultIsLocked) {
    plant_vault();
    AppSettings on;
    on.dock_lock_enabled = true;
    ok("save_app_settings", settings_args(on));
    AppSettings off = on;
    off.dock_lock_enabled = false;
    // With the vault locked the command still succeeds but keeps the stored dock lock on, so the
    // protection cannot be switched off without the PIN. The same arguments work after unlock().
    ok("save_app_settings", settings_args(off));
    EXPECT_TRUE(stored_settings().dock_lock_enabled);
    unlock();
    ok("save_app_settings", settings_args(off));
    EXPECT_FALSE(stored_settings().dock_lock_enabled);
}

TEST_F(WindowCommandsTest, PlacementSettingsMoveTheDockAndVisibleWindows) {
    // The right monitor starts at x = 1920, so comparing a window's x with 1920 tells which
    // monitor it is on. Index 0 makes the left one primary.
    app.set_monitors({monitor(0, "Left"), monitor(1920, "Right")}, 0);
    // Settings is shown while all_notes stays hidden; the test needs one of each to see that only
    // visible windows follow the dock.
    ASSERT_TRUE(app.get_window("settings")->show().ok());
    ok("set_dock_expanded", R"({"expanded":true})");
    // The width tells the dock's state: 390 is expanded with the standard preset, 560 expanded
    // with the wide one, and 12 collapsed.
    EXPECT_EQ(app.get_window("main")->inner_size().value().width, 390u);
    host::PhysicalPosition hidden_before = position("all_notes");

    AppSettings s = stored_settings();
    s.hover_delay_ms = 900;  // moves nothing
    ok("save_app_settings", settings_args(s));
    s.card_preset = "wide";
    ok("save_app_settings", settings_args(s));
    EXPECT_EQ(app.get_window("main")->inner_size().value().width, 560u);  // stays expanded, wide
    s.target_monitor = "secondary";
    ok("save_app_settings", settings_args(s));
    EXPECT_GE(position("main").x, 1920);
    EXPECT_GE(position("settings").x, 1920);
    // The hidden window keeps its old place through the preset and monitor changes.
    EXPECT_EQ(position("all_notes"), hidden_before);

    // Reset: the dock back on the primary monitor, collapsed and focused.
    app.clear_events();
    EXPECT_EQ(ok("reset_dock_position"), "null");
    s.target_monitor = "primary";
    // Only the target monitor goes back to its default. The whole record is compared, so the wide
    // preset and the 900 ms delay must survive the reset.
    EXPECT_EQ(stored_settings(), s);
    EXPECT_LT(position("main").x, 1920);
    EXPECT_LT(position("settings").x, 1920);
    EXPECT_EQ(app.get_window("main")->inner_size().value().width, 12u);
    EXPECT_TRUE(app.get_window("main")->is_focused().value());
    EXPECT_EQ(events(),
              (Events{{"dock-position-reset", "null"}, {"settings-changed", app_settings_to_compact_json(s)}}));
}

TEST_F(WindowCommandsTest, ResetReportsAFailedSaveAndWorksWithoutTheDock) {
    // Makes the settings write fail with a known text, which has to reach the reply.
    exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'app_settings' "
        "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
    EXPECT_EQ(err("reset_dock_position"), R"("Database error: disk is full")");
    // Nothing was stored, so no page may be told of a change.
    EXPECT_TRUE(events().empty());

    ASSERT_TRUE(app.get_window("main")->destroy().ok());
    // With the main window destroyed the command is sent from settings. The settings event still
    // goes out, but the dock event is left out as there is no dock to move.
    EXPECT_EQ(ok("reset_dock_position", "{}", "settings"), "null");
    EXPECT_EQ(events(), (Events{{"settings-changed", app_settings_to_compact_json(AppSettings{})}}));
}

TEST_F(WindowCommandsTest, CloseHidesSideWindowsReleasingTheirHoldAndClosesOthers) {
    plant_vault();
    unlock();
    auto settings = app.get_window("settings");
    ASSERT_TRUE(settings->show().ok());
    // The hold belongs to the calling window, here settings, and is what keeps the vault open in
    // this test. Closing that window gives it up, which is why vault-locked follows.
    ok("set_vault_hold", R"({"hold":true})", "settings");
    app.clear_events();
    EXPECT_EQ(ok("close_window", "{}", "settings"), "null");
    EXPECT_FALSE(settings->is_visible().value());
    // A side window is only hidden and stays registered, so it can be shown again; the floating
    // note window below is really gone after the same command.
    EXPECT_NE(app.get_window("settings"), nullptr);
    EXPECT_EQ(events(), (Events{{"vault-status-changed", "null"}, {"vault-locked", "null"}}));

    host::WindowConfig floating;
    floating.label = "note_" + create_note();
    ASSERT_TRUE(app.build_window(floating).ok());
    EXPECT_EQ(ok("close_window", "{}", floating.label), "null");
    EXPECT_EQ(app.get_window(floating.label), nullptr);

    // Hiding a side window touches the vault state to release its hold, so a poisoned lock must
    // come back as an error. The poison is taken off again before the test ends.
    vault.poison();
    EXPECT_EQ(err("close_window", "{}", "all_notes"), R"("Database lock poisoned")");
    vault.clear_poison();
}

TEST_F(WindowCommandsTest, WindowControlsActOnTheCallingWindow) {
    auto settings = app.get_window("settings");
    // The command reads the current state and flips it, so two calls in a row must lead back to
    // the start.
    ok("toggle_maximize_window", "{}", "settings");
    EXPECT_TRUE(settings->is_maximized().value());
    ok("toggle_maximize_window", "{}", "settings");
    EXPECT_FALSE(settings->is_maximized().value());
    ok("minimize_window", "{}", "settings");
    EXPECT_TRUE(settings->is_minimized().value());
    // The cast reaches the in-memory window, which can be told to fail one named operation with a
    // given message.
    std::static_pointer_cast<host::MemoryWindow>(settings)->fail_operation("start_dragging", "no button pressed");
    EXPECT_EQ(err("start_window_drag", "{}", "settings"), R"("Window management error: no button pressed")");
}

TEST_F(WindowCommandsTest, FloatingNoteOpensOnceWithAOneTimeHandoff) {
    std::string id = create_note();
    plant_vault();
    unlock();
    auto s = stored_settings();
    // The note itself is not locked. The handoff is asked for with the dock lock on and the vault
    // open, and it is granted in that state.
    s.dock_lock_enabled = true;
    store_settings(s);
    std::string label = "note_" + id;

    EXPECT_EQ(ok("open_floating_note", R"({"id":")" + id + R"(","handoff":true})"), "null");
    ASSERT_NE(app.get_window(label), nullptr);
    EXPECT_EQ(events(), (Events{{"floating-notes-changed", "[" + in_quotes(id) + "]"}}));
    EXPECT_EQ(ok("get_floating_notes"), "[" + in_quotes(id) + "]");

    // Again: the window comes forward, nothing else happens.
    app.clear_events();
    // The second open asks for a handoff too, but the window exists already: no event goes out and
    // no second handoff is added, as the two takes below show.
    ok("open_floating_note", R"({"id":")" + id + R"(","handoff":true})");
    EXPECT_TRUE(events().empty());

    // The label of the calling window selects the handoff. Taking it uses it up, so the second
    // call gets false.
    EXPECT_EQ(ok("take_floating_handoff", "{}", label), "true");
    EXPECT_EQ(ok("take_floating_handoff", "{}", label), "false");

    // The choice has to reach both the live window and the stored record, so that it holds when
    // the note is opened again.
    EXPECT_EQ(ok("set_floating_on_top", R"({"onTop":false})", label), "null");
    EXPECT_FALSE(app.get_window(label)->is_always_on_top().value());
    {
        auto conn = db->lock();
        EXPECT_FALSE((*db::get_floating_note(**conn, id))->on_top);
    }
    EXPECT_EQ(err("set_floating_on_top", R"({"onTop":true})", "main"),
              R"("Invalid input: Only floating notes can change this.")");

    // Docking closes the window. Repeating it for a note with no window is a success without
    // effect; only an ID that is no UUID is an error.
    EXPECT_EQ(ok("dock_floating_note", R"({"id":")" + id + R"("})"), "null");
    EXPECT_EQ(app.get_window(label), nullptr);
    EXPECT_EQ(ok("dock_floating_note", R"({"id":")" + id + R"("})"), "null");
    EXPECT_EQ(err("dock_floating_note", R"({"id":"nope"})"), R"("Invalid input: note ID must be a UUID")");
}

TEST_F(WindowCommandsTest, FloatingNoteRefusalsAndFailedOpenings) {
    std::string id = create_note();
    ok("archive_note", R"({"id":")" + id + R"("})");
    // An archived note gives the same message as an unknown one and leaves no window behind.
    EXPECT_EQ(err("open_floating_note", R"({"id":")" + id + R"("})"), in_quotes("Note not found with ID: " + id));
    EXPECT_EQ(app.get_window("note_" + id), nullptr);

    // A window that cannot be built gives back the hold granted for it.
    std::string other = create_note();
    // Sets the flag directly in the table, which avoids the lock command and its need for a real
    // vault.
    exec("UPDATE notes SET is_locked = 1 WHERE id = '" + other + "'");
    unlock();
    app.fail_build("no more windows");
    EXPECT_EQ(err("open_floating_note", R"({"id":")" + other + R"(","handoff":true})"),
              R"("Window management error: no more windows")");
    // The grants are made before the window is built, so a failed build has to take both back.
    // Otherwise a hold would remain for a window that never existed and that nobody can close.
    auto session = vault.lock();
    EXPECT_TRUE((*session)->holds().empty());
    EXPECT_TRUE((*session)->handoffs().empty());
}

TEST_F(WindowCommandsTest, ParallelOpensOfOneNoteMakeOneWindowAndKeepItsHandoff) {
    std::string id = create_note();
    exec("UPDATE notes SET is_locked = 1 WHERE id = '" + id + "'");
    unlock();
    std::vector<std::shared_ptr<RecordingReply>> replies;
    // The four commands are sent without waiting for replies, so several may find that the window
    // does not exist yet.
    for (int i = 0; i < 4; ++i) {
        auto reply = std::make_shared<RecordingReply>();
        host::Invocation invocation{"open_floating_note", R"({"id":")" + id + R"(","handoff":true})", "main", reply};
        ASSERT_TRUE(commands::dispatch_command(ctx, invocation));
        replies.push_back(reply);
    }
    for (auto& reply : replies) EXPECT_EQ(reply->wait()->json, "null");
    int windows = 0;
    // Adds 1 for each label that equals the expected one, so a duplicate window would give 2.
    for (const auto& label : app.window_labels()) windows += label == "note_" + id;
    EXPECT_EQ(windows, 1);
    // A later open that finds the window already there must not revoke the handoff granted to the
    // first.
    EXPECT_EQ(ok("take_floating_handoff", "{}", "note_" + id), "true");
}

TEST_F(WindowCommandsTest, ReopenRunsOncePerProcess) {
    std::string id = create_note();
    {
        // Writes an open record straight to the table, as if the note had been floating when the
        // application last ran.
        auto conn = db->lock();
        ASSERT_TRUE(db::upsert_floating_note(**conn, id, 10, 10, 340, 380).ok());
    }
    // Launch at login disabled: every record is marked closed, no window opens.
    EXPECT_EQ(ok("reopen_floating_notes"), "null");
    EXPECT_EQ(app.get_window("note_" + id), nullptr);
    {
        auto conn = db->lock();
        EXPECT_FALSE((*db::get_floating_note(**conn, id))->is_open);
        // Marks the record open again. With autostart also enabled below, the one remaining reason
        // for no window is that the single run was used up by the first call, although that call
        // opened nothing.
        ASSERT_TRUE(db::upsert_floating_note(**conn, id, 10, 10, 340, 380).ok());
    }
    ASSERT_TRUE(app.autostart_enable().ok());
    EXPECT_EQ(ok("reopen_floating_notes"), "null");
    EXPECT_EQ(app.get_window("note_" + id), nullptr);
}

TEST_F(WindowCommandsTest, ReopenOpensRecordedWindowsWithoutFocus) {
    std::string id = create_note();
    {
        auto conn = db->lock();
        ASSERT_TRUE(db::upsert_floating_note(**conn, id, 10, 10, 340, 380).ok());
    }
    ASSERT_TRUE(app.autostart_enable().ok());
    EXPECT_EQ(ok("reopen_floating_notes"), "null");
    auto window = app.get_window("note_" + id);
    ASSERT_NE(window, nullptr);
    // Restored windows must not take the keyboard away from whatever the user is doing.
    EXPECT_FALSE(window->is_focused().value());
    EXPECT_EQ(events(), (Events{{"floating-notes-changed", "[" + in_quotes(id) + "]"}}));
}

TEST_F(WindowCommandsTest, MonitorsAndOpeners) {
    std::string monitors = ok("get_available_monitors");
    // Only the beginning is checked: the list opens with the entry whose id is "primary".
    EXPECT_EQ(monitors.rfind(R"([{"id":"primary",)", 0), 0u) << monitors;
    EXPECT_EQ(ok("open_all_notes_window"), "null");
    EXPECT_TRUE(app.get_window("all_notes")->is_visible().value());
    EXPECT_EQ(ok("open_settings_window", R"({"tab":"security"})"), "null");
    EXPECT_TRUE(app.get_window("settings")->is_visible().value());
    // The requested tab is sent as an event after the window is shown, and it has to be the last
    // one.
    EXPECT_EQ(events().back(), (std::pair<std::string, std::string>{"switch-settings-tab", R"({"tab":"security"})"}));
}

}  // namespace
}  // namespace quillery::test
