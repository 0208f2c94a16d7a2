// Window events of the Settings, All Notes and dock windows, and the dock's
// display-change and session-lock handling.
#include "quillery/shell/window_events.hpp"

#include "quillery/shell/window_sizes.hpp"
#include "shell_fixture.hpp"

namespace quillery::shell::test {
namespace {

class WindowEvents : public ShellTest {
protected:
    // The monitors come first so that the windows are created against a known screen. Loading the
    // sizes also sets the process-wide app handle; without it a remembered size would reach the
    // cache but no settings row.
    void SetUp() override {
        app.set_monitors({make_monitor(0, 0, 1920, 1080, 1.0, std::nullopt, 40)});
        create_windows();
        load_window_sizes(handle);
    }
    // The row name is the prefix, the window label and the monitor key. The default key is that of
    // the monitor set above: no name, so "mon", then its pixel size and scale 1.0 as 100dpi.
    std::optional<std::string> size_row(const std::string& label, const std::string& key = "mon_1920x1080_100dpi") {
        return settings_row("win_size_" + label + "_" + key);
    }
};

// The lower bound is 500 by 350 in logical pixels, inclusive, and each side is checked by itself.
// At scale 1.5 a resize to 900 by 600 is divided to 600 by 400 and stored; at 1.25 a width of 624
// gives 499.2 and is dropped.
TEST_F(WindowEvents, ResizesRememberedFromTheLowerBoundUp) {
    struct Case {
        double scale;
        host::PhysicalSize size;
        std::optional<std::string> row;
    };
    const Case cases[] = {
        {1.0, {500, 350}, "500.0:350.0"}, {1.0, {499, 600}, std::nullopt},  {1.0, {800, 349}, std::nullopt},
        {1.5, {900, 600}, "600.0:400.0"}, {1.25, {624, 500}, std::nullopt},  // 499.2 logical
    };
    for (const auto& c : cases) {
        // The marker "x" clears what an earlier case at the same scale wrote, and shows that a
        // rejected resize leaves the existing row alone instead of deleting it.
        put_row("win_size_settings_mon_1920x1080_" + std::to_string(static_cast<int>(c.scale * 100)) + "dpi", "x");
        app.set_monitors({make_monitor(0, 0, 1920, 1080, c.scale)});
        window("settings")->user_resize(c.size);
        auto row =
            settings_row("win_size_settings_mon_1920x1080_" + std::to_string(static_cast<int>(c.scale * 100)) + "dpi");
        EXPECT_EQ(row, c.row.value_or("x")) << c.size.width << "x" << c.size.height << " at " << c.scale;
    }
}

// Both sizes are above the lower bound, so the window's state alone keeps them out. Once the
// window is restored, the same handler stores 1000 by 700.
TEST_F(WindowEvents, MinimisedOrMaximisedResizesAreNotRemembered) {
    auto w = window("all_notes");
    ASSERT_TRUE(w->minimize().ok());
    w->user_resize({800, 600});
    ASSERT_TRUE(w->unminimize().ok());
    ASSERT_TRUE(w->maximize().ok());
    w->user_resize({1920, 1040});
    EXPECT_FALSE(size_row("all_notes"));
    ASSERT_TRUE(w->unmaximize().ok());
    w->user_resize({1000, 700});
    EXPECT_EQ(size_row("all_notes"), "1000.0:700.0");
    // The dock's own resizes are not remembered.
    window("main")->user_resize({600, 600});
    EXPECT_FALSE(size_row("main"));
}

TEST_F(WindowEvents, ClosingSettingsHidesAndReleasesItsHold) {
    auto w = window("settings");
    ASSERT_TRUE(w->show().ok());
    unlock_vault();
    take_hold("settings");
    app.clear_calls();
    // False means the close was refused: the window is hidden and goes on existing, so it can be
    // shown again.
    EXPECT_FALSE(w->user_close());
    // The window is hidden before the hold is released, and the release then locks the vault
    // because no other hold is left. The calls were cleared just before, so the list starts with
    // the close itself.
    EXPECT_EQ(app.calls(),
              (std::vector<std::string>{"settings.hide", "emit:vault-status-changed", "emit:vault-locked"}));
    EXPECT_TRUE(app.get_window("settings"));
    EXPECT_FALSE(w->is_visible().value());
    EXPECT_FALSE(vault_unlocked());
    EXPECT_EQ(events(), (std::vector<std::string>{"vault-status-changed", "vault-locked"}));
}

// A close gives up the closing window's hold, not those of others: "main" still holds the vault,
// so it stays unlocked and nothing is sent.
TEST_F(WindowEvents, ClosingAllNotesWithAnotherHoldKeepsTheVault) {
    unlock_vault();
    take_hold("all_notes");
    take_hold("main");
    EXPECT_FALSE(window("all_notes")->user_close());
    EXPECT_TRUE(vault_unlocked());
    EXPECT_TRUE(events().empty());
}

// Unlike Settings, the dock keeps its hold when closed, so the vault stays open behind the hidden
// dock. Destroying the dock is what releases "main" and, with it, locks the vault.
TEST_F(WindowEvents, TheDockHidesOnCloseAndReleasesItsHoldWhenDestroyed) {
    auto dock = window("main");
    unlock_vault();
    take_hold("main");
    EXPECT_FALSE(dock->user_close());
    EXPECT_TRUE(app.get_window("main"));
    EXPECT_FALSE(dock->is_visible().value());
    EXPECT_TRUE(vault_unlocked());
    ASSERT_TRUE(dock->destroy().ok());
    EXPECT_FALSE(vault_unlocked());
    EXPECT_EQ(events(), (std::vector<std::string>{"vault-status-changed", "vault-locked"}));
}

// A session lock overrides holds: it clears them together with the handoffs. It sends
// "vault-locked" first, the reverse of the order after a last release, and sends both events again
// for a vault that is already locked.
TEST_F(WindowEvents, SessionLockLocksAndAnnouncesEvenWhenLocked) {
    register_session_notifications(handle);
    unlock_vault();
    take_hold("main");
    { states->vault->lock()->value().grant_handoff("note_x"); }
    app.lock_session();
    EXPECT_FALSE(vault_unlocked());
    EXPECT_TRUE(states->vault->lock()->value().holds().empty());
    EXPECT_TRUE(states->vault->lock()->value().handoffs().empty());
    app.lock_session();
    EXPECT_EQ(events(), (std::vector<std::string>{"vault-locked", "vault-status-changed", "vault-locked",
                                                  "vault-status-changed"}));
}

// The handler has to work without the "main" window, which may be destroyed while the app goes on
// running.
TEST_F(WindowEvents, SessionLockStillWorksAfterTheDockIsGone) {
    register_session_notifications(handle);
    ASSERT_TRUE(window("main")->destroy().ok());
    unlock_vault();
    take_hold("all_notes");
    app.lock_session();
    EXPECT_FALSE(vault_unlocked());
}

// A hold update on a poisoned session fails silently as far as events go; a session lock announces
// all the same, so that windows stop showing vault content.
TEST_F(WindowEvents, SessionLockWithAPoisonedVaultStillAnnounces) {
    register_session_notifications(handle);
    states->vault->poison();
    app.lock_session();
    EXPECT_EQ(events(), (std::vector<std::string>{"vault-locked", "vault-status-changed"}));
}

TEST_F(WindowEvents, NotificationsAreRegisteredOnce) {
    register_session_notifications(handle);
    register_session_notifications(handle);
    app.lock_session();
    // One lock sends two events; a second registration that took effect would make it four.
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(WindowEvents, ADisplayChangeReplacesTheDockAndVisibleWindows) {
    register_session_notifications(handle);
    auto dock = window("main");
    AppSettings s;
    // The dock's new place depends on stored settings, so a row must exist before the display
    // changes.
    store_settings(s);
    // Collapsed now (12 wide): stays collapsed; the visible Settings window
    // moves, the hidden All Notes window does not.
    ASSERT_TRUE(dock->set_size({12, 640}).ok());
    ASSERT_TRUE(window("settings")->show().ok());
    auto notes_before = window("all_notes")->outer_position().value();
    app.set_monitors({make_monitor(0, 0, 2560, 1440, 1.0, std::nullopt, 40)});
    app.change_display();
    EXPECT_EQ(dock->inner_size().value(), (host::PhysicalSize{12, 640}));
    // The dock sits at the right edge, 2560 - 12 = 2548, and is centred in the height left after
    // the 40 pixel strip: (1400 - 640) / 2 = 380.
    EXPECT_EQ(dock->outer_position().value(), (host::PhysicalPosition{2548, 380}));
    // The window is sized anew for the larger screen as well as moved: centred with 640 on either
    // side of 2560, it is 1280 wide.
    EXPECT_EQ(window("settings")->outer_position().value(), (host::PhysicalPosition{640, 294}));
    EXPECT_EQ(window("all_notes")->outer_position().value(), notes_before);
    // Expanded now (over 100 logical): stays expanded.
    ASSERT_TRUE(dock->set_size({390, 640}).ok());
    // The monitors are the same as before, yet the handler runs in full and puts the wider dock
    // back against the right edge.
    app.change_display();
    EXPECT_EQ(dock->inner_size().value(), (host::PhysicalSize{390, 640}));
    EXPECT_EQ(dock->outer_position().value().x, 2560 - 390);
}

// The dock's placement needs settings from the database, so it stays put when they can't be read.
// Note windows need only the monitor, so they are still brought back on screen.
TEST_F(WindowEvents, APoisonedDatabaseMovesOnlyFloatingWindows) {
    register_session_notifications(handle);
    auto floating = build_note_window("x");
    ASSERT_TRUE(floating->set_position({9000, 100}).ok());
    auto dock_before = window("main")->outer_position().value();
    states->db->guarded().poison();
    app.change_display();
    EXPECT_EQ(window("main")->outer_position().value(), dock_before);
    // From 9000 the window is pulled back to 1580, 340 pixels short of the right edge at 1920. The
    // height of 100 was already on screen and is kept.
    EXPECT_EQ(floating->outer_position().value(), (host::PhysicalPosition{1580, 100}));
}

TEST_F(WindowEvents, BeforeStartUpTheNoticesDoNothing) {
    // The set-up has already stored the app handle, so it must be taken away again to reach the
    // state before start-up. The notice then finds no app to act on and leaves even the vault
    // unlocked.
    shell::testing::reset_process_state();  // APP_HANDLE empty again
    register_session_notifications(handle);
    unlock_vault();
    app.lock_session();
    EXPECT_TRUE(vault_unlocked());
    EXPECT_TRUE(events().empty());
}

// Expanded means strictly wider than 100 logical pixels, so 100 is collapsed and 101 is not.
TEST_F(WindowEvents, DockExpandedTest) {
    auto dock = window("main");
    ASSERT_TRUE(dock->set_size({100, 640}).ok());
    EXPECT_FALSE(dock_is_expanded_now(*dock));
    ASSERT_TRUE(dock->set_size({101, 640}).ok());
    EXPECT_TRUE(dock_is_expanded_now(*dock));
    dock->fail_operation("outer_size");
    EXPECT_TRUE(dock_is_expanded_now(*dock));  // the inner width stands in
    // The failure of "outer_size" is still in force, so now neither width can be read and the dock
    // counts as collapsed.
    dock->fail_operation("inner_size");
    EXPECT_FALSE(dock_is_expanded_now(*dock));
    app.set_monitors({make_monitor(0, 0, 3840, 2160, 2.0)});
    // The width passed in is physical: at scale 2.0, 200 is exactly 100 logical and 201 is 100.5.
    EXPECT_FALSE(is_dock_expanded(*dock, 200));
    EXPECT_TRUE(is_dock_expanded(*dock, 201));
}

}  // namespace
}  // namespace quillery::shell::test
