// Floating note windows: opening, recording, listing, closing, saving bounds
// after moves, and keeping them visible after a display change.
#include "quillery/shell/floating.hpp"

#include <thread>

#include "quillery/store/notes_write.hpp"
#include "shell_fixture.hpp"

namespace quillery::shell::test {
namespace {

// Gives each test the standard windows and one stored note that has no floating window yet. The
// helpers take the database lock for the length of one call, because the opener needs that lock
// itself.
class Floating : public ShellTest {
protected:
    std::string note_id;

    void SetUp() override {
        create_windows();
        auto conn = states->db->lock();
        auto note = db::create_note(conn->value(), {"Pinned", "body", "yellow"});
        ASSERT_TRUE(note.ok());
        note_id = note->id;
    }

    // An empty result means either that no record exists or that the read failed; the second case
    // also fails the test.
    std::optional<FloatingNoteRecord> record() {
        auto conn = states->db->lock();
        auto r = db::get_floating_note(conn->value(), note_id);
        EXPECT_TRUE(r.ok());
        return r ? *r : std::nullopt;
    }

    // Makes a new note on each call, so calling it twice gives two separate windows.
    std::string other_note() {
        auto conn = states->db->lock();
        return db::create_note(conn->value(), {"Other", "", "blue"})->id;
    }

    // Waits for the pending save of the label to be done.
    void wait_for_saves() {
        // Gives up after about 3 seconds (300 times 10 ms) without failing; the caller's own
        // checks then show what was not saved.
        for (int i = 0; i < 300 && !shell::testing::pending_floating_saves().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Leaves time for a save that has already left the pending list but may still be writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};

TEST_F(Floating, ANewNoteOpensBesideTheDockAndIsRecorded) {
    // Dock collapsed at the right edge: (1908, 200), 12 wide.
    ASSERT_TRUE(window("main")->set_position({1908, 200}).ok());
    // Drops the dock's own set_position above, so the list below holds the opener's calls alone.
    app.clear_calls();
    auto opened = open_floating_note_window(handle, note_id, std::nullopt, false, true);
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    std::string label = "note_" + note_id;
    // The window is placed before it is shown, so it does not appear in one spot and jump to
    // another.
    EXPECT_EQ(app.calls(), (std::vector<std::string>{"build:" + label, label + ".set_position", label + ".show",
                                                     label + ".set_focus"}));
    auto w = window("note_" + note_id);
    ASSERT_TRUE(w);
    auto config = w->config();
    EXPECT_EQ(config.url, "floating-note.html?id=" + note_id + "&onTop=1");
    EXPECT_EQ(config.title, "Quillery note");
    EXPECT_EQ(config.width, 340);
    EXPECT_EQ(config.height, 380);
    EXPECT_EQ(config.min_size, std::make_pair(240.0, 200.0));
    EXPECT_TRUE(config.skip_taskbar);
    EXPECT_TRUE(config.always_on_top);
    EXPECT_FALSE(config.maximizable);
    EXPECT_FALSE(config.decorations);
    EXPECT_FALSE(config.visible);
    EXPECT_TRUE(w->is_visible().value());
    EXPECT_TRUE(w->is_focused().value());
    // The note stands 24 to the left of the dock and 24 below its top: 1908 - 340 - 24 = 1544 and
    // 200 + 24 = 224. The record below must hold the same numbers.
    EXPECT_EQ(w->outer_position().value(), (host::PhysicalPosition{1908 - 340 - 24, 224}));
    auto r = record();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (FloatingNoteRecord{note_id, 1544, 224, 340, 380, true, true}));
}

TEST_F(Floating, TheThirdWindowCascades) {
    ASSERT_TRUE(window("main")->set_position({1908, 200}).ok());
    ASSERT_TRUE(open_floating_note_window(handle, other_note(), std::nullopt, false, true).ok());
    ASSERT_TRUE(open_floating_note_window(handle, other_note(), std::nullopt, false, true).ok());
    ASSERT_TRUE(open_floating_note_window(handle, note_id, std::nullopt, false, false).ok());
    auto w = window("note_" + note_id);
    // With two notes open, the third moves 56 further left and down than a first one would: 1544 -
    // 56 = 1488, which is 1908 - 420, and 224 + 56 = 280.
    EXPECT_EQ(w->outer_position().value(), (host::PhysicalPosition{1908 - 420, 280}));
    // The last argument asks for focus; with false the window is shown without taking it.
    EXPECT_FALSE(w->is_focused().value());
}

TEST_F(Floating, AVisibleRecordKeepsItsPlaceSizeAndOnTop) {
    // This rectangle lies wholly on the screen, so it wins over the place beside the dock, and its
    // size and on-top flag replace the defaults of 340 by 380 and on top.
    FloatingNoteRecord rec{note_id, 100, 100, 300, 250, false, false};
    auto opened = open_floating_note_window(handle, note_id, rec, false, true);
    ASSERT_TRUE(opened.ok());
    auto w = window("note_" + note_id);
    EXPECT_EQ(w->config().url, "floating-note.html?id=" + note_id + "&onTop=0");
    EXPECT_FALSE(w->is_always_on_top().value());
    EXPECT_EQ(w->outer_position().value(), (host::PhysicalPosition{100, 100}));
    EXPECT_EQ(w->inner_size().value(), (host::PhysicalSize{300, 250}));
}

TEST_F(Floating, AnInvisibleRecordOpensBesideTheDockOnTheLeft) {
    ASSERT_TRUE(window("main")->set_position({0, 200}).ok());
    // From -500 with a height of 380 the window would end at -120, wholly above the screen, so the
    // saved place is dropped.
    FloatingNoteRecord rec{note_id, 100, -500, 340, 380, true, false};
    ASSERT_TRUE(open_floating_note_window(handle, note_id, rec, true, true).ok());
    // With the dock at the left edge the note goes to its right: the dock's width of 12 plus the
    // gap of 24 gives 36.
    EXPECT_EQ(window("note_" + note_id)->outer_position().value(), (host::PhysicalPosition{12 + 24, 224}));
}

TEST_F(Floating, WithoutADockItOpensWhereTheHostPutsIt) {
    // The dock is the reference for placing a note. Without it the opener sets no position, but it
    // still shows, focuses and records the window.
    ASSERT_TRUE(window("main")->destroy().ok());
    ASSERT_TRUE(open_floating_note_window(handle, note_id, std::nullopt, false, true).ok());
    auto w = window("note_" + note_id);
    EXPECT_EQ(w->outer_position().value(), (host::PhysicalPosition{0, 0}));
    EXPECT_TRUE(w->is_focused().value());
    EXPECT_TRUE(record());
}

TEST_F(Floating, FailuresOfTheOpener) {
    // The poison is cleared inside the lambda, before any assertion can leave the test, and
    // because other_note() below needs a working database.
    auto poisoned = [&] {
        states->db->guarded().poison();
        auto r = open_floating_note_window(handle, note_id, std::nullopt, false, true);
        states->db->guarded().clear_poison();
        return r;
    }();
    ASSERT_FALSE(poisoned.ok());
    // The record is written after the window is shown, so a failure here is returned although the
    // note is already on screen.
    EXPECT_EQ(poisoned.error().kind(), AppError::Kind::LockPoisoned);
    // The window stays open and visible.
    EXPECT_TRUE(window("note_" + note_id)->is_visible().value());

    app.fail_build(std::string("cannot build"));
    // Another note is used because the first one's window is still open, and this case needs a
    // window that has to be built.
    auto built = open_floating_note_window(handle, other_note(), std::nullopt, false, true);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().kind(), AppError::Kind::Window);
}

TEST_F(Floating, ListingAndTheChangeEventLeaveOutTheClosingWindow) {
    std::string second = other_note();
    ASSERT_TRUE(open_floating_note_window(handle, note_id, std::nullopt, false, true).ok());
    ASSERT_TRUE(open_floating_note_window(handle, second, std::nullopt, false, true).ok());
    EXPECT_EQ(open_floating_note_ids(app), (std::vector<std::string>{note_id, second}));
    // The second argument is a window label, not a note id. It leaves out a window that is about
    // to go but that the host still lists.
    emit_floating_notes_changed(app, "note_" + note_id);
    EXPECT_EQ(app.events().back().payload_json, "[\"" + second + "\"]");
    emit_floating_notes_changed(app);
    EXPECT_EQ(app.events().back().payload_json, "[\"" + note_id + "\",\"" + second + "\"]");
    app.clear_events();
    // Closing by the user: the record is marked closed, the hold released and
    // the list sent without the note.
    unlock_vault();
    take_hold("note_" + second);
    // The second hold keeps the vault unlocked when the note's hold is released, which is why no
    // vault event appears in the list below.
    take_hold("main");
    EXPECT_TRUE(window("note_" + second)->user_close());
    EXPECT_FALSE(app.get_window("note_" + second));
    EXPECT_EQ(events(), (std::vector<std::string>{"floating-notes-changed"}));
    EXPECT_EQ(app.events().back().payload_json, "[\"" + note_id + "\"]");
    EXPECT_EQ(states->vault->lock()->value().holds(), (std::set<std::string, std::less<>>{"main"}));
    auto conn = states->db->lock();
    // Closing keeps the record and just clears its open flag.
    EXPECT_FALSE(db::get_floating_note(conn->value(), second)->value().is_open);
}

TEST_F(Floating, DestroyingTheLastHolderLocksTheVault) {
    ASSERT_TRUE(open_floating_note_window(handle, note_id, std::nullopt, false, true).ok());
    unlock_vault();
    take_hold("note_" + note_id);
    app.clear_events();
    ASSERT_TRUE(window("note_" + note_id)->destroy().ok());
    // Nobody else holds the vault, so releasing this hold locks it. The vault events come before
    // the list, which already lacks the window being destroyed.
    EXPECT_EQ(events(), (std::vector<std::string>{"vault-status-changed", "vault-locked", "floating-notes-changed"}));
    EXPECT_EQ(app.events().back().payload_json, "[]");
}

TEST_F(Floating, ManyMovesSaveTheBoundsOnce) {
    ASSERT_TRUE(open_floating_note_window(handle, note_id, std::nullopt, false, true).ok());
    auto w = window("note_" + note_id);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        w->user_move({300 + i, 200});
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        // The label stays pending once however many moves arrive, since a new move restarts the
        // delay instead of adding a save.
        EXPECT_EQ(shell::testing::pending_floating_saves(), (std::vector<std::string>{"note_" + note_id}));
    }
    w->user_resize({400, 500});
    wait_for_saves();
    // Five pauses of 60 ms plus a full delay of 400 ms after the last change make at least 700 ms.
    // A delay counted from the first move would have ended sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5 * 60 + 400));
    // The last move had i = 4, hence x = 304; the size comes from the resize that followed.
    EXPECT_EQ(*record(), (FloatingNoteRecord{note_id, 304, 200, 400, 500, true, true}));
}

TEST_F(Floating, AWindowGoneBeforeItsSaveIsDueKeepsItsLastBounds) {
    ASSERT_TRUE(open_floating_note_window(handle, note_id, std::nullopt, false, true).ok());
    auto w = window("note_" + note_id);
    w->user_move({321, 123});
    w->user_resize({410, 420});
    ASSERT_TRUE(w->destroy().ok());
    // Written by the time the window is gone, not when the delay runs out.
    EXPECT_TRUE(shell::testing::pending_floating_saves().empty());
    // Both flags are still true: destroying a window, unlike closing it as the user, does not mark
    // the note closed.
    EXPECT_EQ(*record(), (FloatingNoteRecord{note_id, 321, 123, 410, 420, true, true}));
}

TEST_F(Floating, AMinimisedWindowSavesNothing) {
    ASSERT_TRUE(open_floating_note_window(handle, note_id, std::nullopt, false, true).ok());
    auto before = *record();
    auto w = window("note_" + note_id);
    ASSERT_TRUE(w->minimize().ok());
    // A move reported while the window is minimised must not replace the bounds it should come
    // back to.
    w->user_move({5, 5});
    wait_for_saves();
    EXPECT_EQ(*record(), before);
    EXPECT_FALSE(read_floating_geometry(*w));
}

// Position saving is meant for note windows, so moving the dock or the settings window must leave
// the pending list empty.
TEST_F(Floating, OtherWindowsScheduleNoSave) {
    window("main")->user_move({1, 1});
    window("settings")->user_move({1, 1});
    EXPECT_TRUE(shell::testing::pending_floating_saves().empty());
}

TEST_F(Floating, ADisplayChangeBringsWindowsBack) {
    ASSERT_TRUE(open_floating_note_window(handle, note_id, std::nullopt, false, true).ok());
    auto w = window("note_" + note_id);
    ASSERT_TRUE(w->set_position({5000, 100}).ok());
    reclamp_note_windows(app);
    // Only x is out of range, so it is pulled back to the right edge, 1920 - 340 = 1580, while y
    // stays at 100.
    EXPECT_EQ(w->outer_position().value(), (host::PhysicalPosition{1920 - 340, 100}));
    ASSERT_TRUE(w->set_position({300, 300}).ok());
    reclamp_note_windows(app);
    // A window that is already visible must not be shifted.
    EXPECT_EQ(w->outer_position().value(), (host::PhysicalPosition{300, 300}));
}

}  // namespace
}  // namespace quillery::shell::test
