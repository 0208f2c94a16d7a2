// The tray menu, the tray icon and the global hot keys.
#include "quillery/shell/tray.hpp"

#include "quillery/shell/openers.hpp"
#include "quillery/shell/window_sizes.hpp"
#include "shell_fixture.hpp"

namespace quillery::shell::test {
namespace {

using Strings = std::vector<std::string>;

// Starts each test with a collapsed, hidden dock and an empty call log, so every recorded call and
// every visible change comes from the action being tested.
class Tray : public ShellTest {
protected:
    void SetUp() override {
        create_windows();
        // Loads the remembered sizes, a step that the setup hook is not here to do.
        load_window_sizes(handle);
        ASSERT_TRUE(build_tray(handle).ok());
        app.set_shortcut_handler(
            [this](const std::string& a, bool pressed) { on_global_shortcut(handle, a, pressed); });
        // Registers each hot key with the host, because a combination that is not registered does
        // not reach the handler.
        for (auto a : kGlobalHotKeys) ASSERT_TRUE(app.register_shortcut(std::string(a)).ok());
        dock = window("main");
        // Sized directly on the window and not through the shell, so the starting state does not
        // depend on the placement code.
        ASSERT_TRUE(dock->set_size({12, 640}).ok());
        ASSERT_TRUE(dock->hide().ok());
        // Must stay after the last preparation step, or the size and hide calls above would show
        // up in the expected call lists.
        app.clear_calls();
    }
    std::shared_ptr<host::MemoryWindow> dock;
};

TEST_F(Tray, MenuItemsInOrder) {
    auto tray = app.tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->tooltip, "Quillery - Edge Notes");
    Strings texts, ids;
    for (const auto& item : tray->items) {
        // A separator has no useful text, so a marker takes its place and its position in the menu
        // is checked too.
        texts.push_back(item.separator ? "---" : item.text);
        ids.push_back(item.id);
    }
    EXPECT_EQ(texts,
              (Strings{"New Note (Super+Alt+N)", "All Notes (Super+Alt+A)", "Show floating notes", "Reset Dock Position",
                       "Settings...", "Help & Support...", "Check for Updates...", "---", "Quit Quillery"}));
    // The ids are what a click delivers, so they must match the names used by the click handler;
    // the separator's id is empty.
    EXPECT_EQ(ids, (Strings{"new_note", "all_notes", "show_floating", "reset_dock", "settings", "help_support",
                            "check_updates", "", "quit"}));
}

TEST_F(Tray, NoIconNoTray) {
    // A second host over the same states, needed because SetUp has already given the fixture's app
    // a tray.
    host::MemoryApp bare(context());
    bare.set_default_window_icon(false);
    AppHandle h(bare, states);
    // A missing icon is not an error: the call succeeds and simply leaves the program without a
    // tray.
    EXPECT_TRUE(build_tray(h).ok());
    EXPECT_FALSE(bare.tray());
}

// The calls made by one placement of the dock. A poisoned database skips them, as the tests below
// show through the unchanged size.
const Strings kDockPlacement{"main.set_size", "main.set_position", "main.set_always_on_top"};

// Joins call lists, so that an expected sequence can be written as shared parts plus what is
// special to the action.
Strings concat(std::initializer_list<Strings> parts) {
    Strings all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(Tray, NewNoteExpandsTheDockThenAnnounces) {
    app.click_tray_item("new_note");
    // The menu announces before it shows the dock.
    EXPECT_EQ(app.calls(), concat({kDockPlacement, {"emit:trigger-new-note", "main.show", "main.set_focus"}}));
    // The dock was 12 wide and hidden, so the width of 390 proves that it was expanded and not
    // merely shown.
    EXPECT_EQ(dock->inner_size().value(), (host::PhysicalSize{390, 640}));
    EXPECT_TRUE(dock->is_visible().value());
    EXPECT_TRUE(dock->is_focused().value());
    ASSERT_EQ(app.events().size(), 1u);
    // The empty first field means that no single window is addressed; the payload is the JSON
    // null.
    EXPECT_EQ(app.events()[0], (host::EmittedEvent{"", "trigger-new-note", "null"}));
}

TEST_F(Tray, HotKeyNShowsTheDockAndAnnounces) {
    // The end state equals that of the menu item, and only the order of the calls tells the two
    // paths apart.
    app.press_shortcut("ctrl+alt+n");
    // The hot key shows the dock first and announces afterwards.
    EXPECT_EQ(app.calls(), concat({kDockPlacement, {"main.show", "main.set_focus", "emit:trigger-new-note"}}));
    EXPECT_EQ(dock->inner_size().value(), (host::PhysicalSize{390, 640}));
    EXPECT_TRUE(dock->is_visible().value());
    EXPECT_EQ(events(), (Strings{"trigger-new-note"}));
    app.press_shortcut("super+alt+n", false);  // a release does nothing
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(Tray, HotKeyAOpensAllNotesOnPressOnly) {
    // A release comes first, while the window is still hidden, so acting on it would be noticed.
    app.press_shortcut("alt+shift+a", false);
    EXPECT_FALSE(window("all_notes")->is_visible().value());
    app.press_shortcut("ctrl+alt+a");
    EXPECT_TRUE(window("all_notes")->is_visible().value());
    // The page may outlive many openings, so it is told to load its notes again; the guard in the
    // script covers a page that has not defined the function yet.
    EXPECT_EQ(window("all_notes")->scripts(), (Strings{"if (window.loadNotes) window.loadNotes();"}));
    // Not registered: never reaches the handler.
    app.press_shortcut("ctrl+alt+b");
}

TEST_F(Tray, ADockStepWithoutADatabaseStillShows) {
    // Placing the dock needs the stored settings, which can no longer be read. That step is
    // skipped and the width stays at 12, but showing and focusing still follow.
    states->db->guarded().poison();
    app.click_tray_icon();
    EXPECT_EQ(dock->inner_size().value(), (host::PhysicalSize{12, 640}));
    EXPECT_TRUE(dock->is_visible().value());
    EXPECT_TRUE(events().empty());
}

TEST_F(Tray, IconLeftClickExpandsOtherClicksDoNothing) {
    // Tried first, while the dock is hidden, so a wrong reaction could not go unnoticed.
    app.click_tray_icon(host::TrayIconEventKind::Other);
    EXPECT_FALSE(dock->is_visible().value());
    app.click_tray_icon(host::TrayIconEventKind::LeftClick);
    EXPECT_TRUE(dock->is_visible().value());
    EXPECT_EQ(dock->inner_size().value(), (host::PhysicalSize{390, 640}));
    // Unlike the new-note item, a click on the icon shows the dock without announcing anything to
    // the pages.
    EXPECT_TRUE(events().empty());
}

TEST_F(Tray, CheckForUpdatesAndHelpOpenTheirTabs) {
    app.click_tray_item("check_updates");
    // Opening with a tab gives the calls up to the first emit: place, show, focus, reload, switch
    // tab, announce. The item then adds one more script, which also starts the update check, and
    // announces the tab again.
    EXPECT_EQ(app.calls(), (Strings{"settings.set_size", "settings.set_position", "settings.show",
                                    "settings.unminimize", "settings.set_focus", "settings.eval", "settings.eval",
                                    "emit:switch-settings-tab", "settings.eval", "emit:switch-settings-tab"}));
    auto settings = window("settings");
    EXPECT_TRUE(settings->is_visible().value());
    // The tab is switched twice on purpose of the same target: once by the opener and once
    // together with the forced check.
    EXPECT_EQ(settings->scripts(),
              (Strings{"if (window.loadSettings) window.loadSettings();",
                       "if (window.switchToTab) window.switchToTab(\"about\");",
                       "if (window.switchToTab) window.switchToTab('about'); if (window.checkForUpdates) "
                       "window.checkForUpdates(true);"}));
    auto ev = app.events();
    // Stops here if an event is missing, since both entries are indexed below.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].payload_json, "{\"tab\":\"about\"}");
    EXPECT_EQ(ev[1], (host::EmittedEvent{"", "switch-settings-tab", "{\"tab\":\"about\"}"}));
    app.clear_events();
    app.click_tray_item("help_support");
    EXPECT_EQ(settings->scripts().back(), "if (window.switchToTab) window.switchToTab('support');");
    EXPECT_EQ(app.events().back().payload_json, "{\"tab\":\"support\"}");
}

TEST_F(Tray, CheckForUpdatesWithoutASettingsWindowDoesNothingMore) {
    // With the window gone and the next build set to fail, the opener can neither find nor create
    // it, so the item's own script and event must not follow.
    ASSERT_TRUE(window("settings")->destroy().ok());
    app.fail_build(std::string("no"));
    app.click_tray_item("check_updates");
    EXPECT_TRUE(events().empty());
}

TEST_F(Tray, ResetDockStoresPrimaryCollapsesAndLetsPagesReload) {
    AppSettings s = aim_at_second_monitor();
    // Expanded beforehand, so that the collapse done by the reset can be seen.
    ASSERT_TRUE(dock->set_size({390, 640}).ok());
    // Opened while the settings aim at the second monitor; the hidden All Notes window serves as
    // the counterpart that must not move.
    ASSERT_TRUE(open_settings_window(handle, std::nullopt).ok());
    auto notes = window("all_notes");
    auto notes_before = notes->outer_position().value();
    app.clear_events();

    app.clear_calls();
    app.click_tray_item("reset_dock");
    // The settings window is only sized and positioned, with no show or focus call, so the reset
    // does not take the focus away from the dock.
    EXPECT_EQ(app.calls(), concat({kDockPlacement,
                                   {"main.show", "main.set_focus", "emit:dock-position-reset", "emit:settings-changed",
                                    "settings.set_size", "settings.set_position"}}));
    EXPECT_EQ(stored_settings().target_monitor, "primary");
    EXPECT_EQ(dock->inner_size().value(), (host::PhysicalSize{12, 640}));
    // Back on A: 1920 − 12 = 1908, where B would have given an x of 1920 or more.
    EXPECT_EQ(dock->outer_position().value(), (host::PhysicalPosition{1908, 200}));
    EXPECT_TRUE(dock->is_visible().value());
    EXPECT_TRUE(dock->is_focused().value());
    EXPECT_EQ(events(), (Strings{"dock-position-reset", "settings-changed"}));
    AppSettings want = s;
    want.target_monitor = "primary";
    // The event carries the complete settings with only the target changed, so pages can take them
    // over without asking again.
    EXPECT_EQ(app.events()[1].payload_json, app_settings_to_compact_json(want));
    EXPECT_LT(window("settings")->outer_position().value().x, 1920);  // the visible one moved
    EXPECT_EQ(notes->outer_position().value(), notes_before);         // the hidden one stayed
}

TEST_F(Tray, ResetDockWithAPoisonedDatabase) {
    ASSERT_TRUE(dock->set_size({390, 640}).ok());
    // Neither the settings nor the new target can be read or stored now.
    states->db->guarded().poison();
    app.click_tray_item("reset_dock");
    // No placement took place, so the expanded size remains. The reset is still announced, but
    // settings-changed is not, because nothing was saved.
    EXPECT_EQ(dock->inner_size().value(), (host::PhysicalSize{390, 640}));
    EXPECT_TRUE(dock->is_visible().value());
    EXPECT_EQ(events(), (Strings{"dock-position-reset"}));
}

TEST_F(Tray, ShowFloatingNotesOnlyShowsOpenOnes) {
    app.click_tray_item("show_floating");
    // Still the three windows of the table: with no note open, the item does not create one.
    EXPECT_EQ(app.window_labels().size(), 3u);
    auto note = build_note_window("1", false);
    // Hidden and minimised together, so showing alone would not be enough to bring the note back.
    ASSERT_TRUE(note->minimize().ok());
    app.click_tray_item("show_floating");
    EXPECT_TRUE(note->is_visible().value());
    EXPECT_FALSE(note->is_minimized().value());
    EXPECT_TRUE(note->is_focused().value());
}

TEST_F(Tray, QuitEndsWithZeroAndUnknownItemsDoNothing) {
    // An unknown id must be ignored; checking the exit code before the quit click shows that this
    // one did not end the program.
    app.click_tray_item("nothing");
    EXPECT_FALSE(app.exit_code());
    app.click_tray_item("quit");
    EXPECT_EQ(app.exit_code(), 0);
}

}  // namespace
}  // namespace quillery::shell::test
