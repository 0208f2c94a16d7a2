// Note commands: results, timing slots, and the events of each operation in
// their order.
#include "command_fixture.hpp"
#include "quillery/store/note.hpp"
#include "quillery/store/vault.hpp"

namespace quillery::test {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

class NoteCommandsTest : public CommandTest {
protected:
    Note create(const std::string& title, const std::string& body = "") {
        // Calls the command function directly, without the dispatcher, yet it still adds one to
        // the NoteWrite count. The events are cleared so that a test sees just those of its own
        // later steps.
        auto created = commands::create_note(ctx, CreateNotePayload{title, body, std::nullopt});
        EXPECT_TRUE(created.ok());
        app.clear_events();
        return created.value_or(Note{});
    }
    void set_dock_lock(bool on) {
        // Loads, changes one field and saves, so other settings that a test has stored survive.
        auto s = stored_settings();
        s.dock_lock_enabled = on;
        store_settings(s);
    }
};

TEST_F(NoteCommandsTest, CreateRepliesTheNoteAndEmitsCreatedThenChanged) {
    std::string reply = ok("create_note", R"({"payload":{"title":"Shopping","body":"<p>milk</p>"}})");
    EXPECT_NE(reply.find(R"("title":"Shopping")"), std::string::npos);
    EXPECT_NE(reply.find(R"("color":"yellow")"), std::string::npos);
    // The event carries the same JSON text as the reply, byte for byte.
    EXPECT_EQ(events(), (Events{{"note-created", reply}, {"notes-changed", "null"}}));
    EXPECT_EQ(op_count(OpKind::NoteWrite), 1u);
}

TEST_F(NoteCommandsTest, CreateTakesTheDefaultColourOnlyWhenNoneIsGiven) {
    auto s = stored_settings();
    s.default_color = "pink";
    store_settings(s);
    // A missing, a null and an empty colour all count as none given and take the stored default,
    // pink.
    for (const char* payload : {R"({})", R"({"color":null})", R"({"color":""})"}) {
        SCOPED_TRACE(payload);
        std::string reply = ok("create_note", std::string(R"({"payload":)") + payload + "}");
        EXPECT_NE(reply.find(R"("color":"pink")"), std::string::npos) << reply;
    }
    app.clear_events();
    // Colour names are case-sensitive and not trimmed. A single space is not empty, so it is
    // refused, and that message ends in two spaces: one of its own and one from the input.
    EXPECT_EQ(err("create_note", R"({"payload":{"color":"Yellow"}})"),
              R"("Invalid input: unsupported note color: Yellow")");
    EXPECT_EQ(err("create_note", R"({"payload":{"color":" "}})"), R"("Invalid input: unsupported note color:  ")");
    EXPECT_TRUE(events().empty());
    // The three creates above are counted; the two refused ones added nothing.
    EXPECT_EQ(op_count(OpKind::NoteWrite), 3u);
}

TEST_F(NoteCommandsTest, UpdateEmitsOnlyTheUpdatedNote) {
    Note note = create("Old");
    std::string reply = ok("update_note", R"({"payload":{"id":")" + note.id + R"(","title":"New"}})");
    EXPECT_NE(reply.find(R"("title":"New")"), std::string::npos);
    // No notes-changed follows an update, unlike a create or a reorder.
    EXPECT_EQ(events(), (Events{{"note-updated", reply}}));
    EXPECT_EQ(err("update_note", R"({"payload":{"id":"abc"}})"), R"("Invalid input: note ID must be a UUID")");
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(NoteCommandsTest, ChangesByIdCloseTheFloatingWindowAndEmitTheIdAsSent) {
    struct Row {
        const char* command;
        const char* event;
        bool closes;
    };
    // Each row works on a new note, so restore_note meets one that was never archived and still
    // answers true for it.
    for (const Row& row : {Row{"archive_note", "note-archived", true}, Row{"restore_note", "note-restored", false},
                           Row{"delete_note", "note-deleted", true}}) {
        SCOPED_TRACE(row.command);
        Note note = create("Floating");
        host::WindowConfig floating;
        floating.label = "note_" + note.id;
        ASSERT_TRUE(app.build_window(floating).ok());
        app.clear_events();
        EXPECT_EQ(ok(row.command, R"({"id":")" + note.id + R"("})"), "true");
        EXPECT_EQ(events(), (Events{{row.event, in_quotes(note.id)}, {"notes-changed", "null"}}));
        // The close waits until the command has let go of the database.
        EXPECT_NE(app.get_window(floating.label), nullptr);
        app.run_posted();
        EXPECT_EQ(app.get_window(floating.label) == nullptr, row.closes);
        // After restore_note the window is still open, so the test removes it by hand.
        if (auto w = app.get_window(floating.label)) (void)w->destroy();

        // A well-formed id of no note, here in upper case: false, still emitted as sent.
        app.clear_events();
        std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
        EXPECT_EQ(ok(row.command, R"({"id":")" + upper + R"("})"), "false");
        EXPECT_EQ(events(), (Events{{row.event, in_quotes(upper)}, {"notes-changed", "null"}}));

        app.clear_events();
        // A malformed id is refused before anything is emitted, unlike the unknown but well-formed
        // id above.
        EXPECT_EQ(err(row.command, R"({"id":"abc"})"), R"("Invalid input: note ID must be a UUID")");
        EXPECT_TRUE(events().empty());
    }
}

TEST_F(NoteCommandsTest, ReorderEmitsNotesChangedAlone) {
    Note a = create("A");
    Note b = create("B");
    EXPECT_EQ(ok("reorder_notes", R"({"ids":[")" + a.id + R"(",")" + b.id + R"("]})"), "null");
    EXPECT_EQ(events(), (Events{{"notes-changed", "null"}}));
    EXPECT_EQ(ok("reorder_notes", R"({"ids":[]})"), "null");
    // Two creates and two reorders; the call with the empty list is counted as well.
    EXPECT_EQ(op_count(OpKind::NoteWrite), 4u);
}

TEST_F(NoteCommandsTest, LockedVaultWithDockLockHidesTitlesAndBodies) {
    Note note = create("Secret title", "<p>secret body</p>");
    set_dock_lock(true);
    // Without a vault the dock lock hides nothing.
    EXPECT_NE(ok("get_all_notes").find("Secret title"), std::string::npos);

    plant_vault();
    auto listed = ok("get_all_notes", R"({"filter":null})");
    EXPECT_EQ(listed.find("Secret title"), std::string::npos);
    EXPECT_EQ(listed.find("secret body"), std::string::npos);
    // The note stays in the list under its id, just without its text. Search, in contrast, returns
    // no notes at all while content is hidden.
    EXPECT_NE(listed.find(note.id), std::string::npos);
    EXPECT_EQ(ok("search_notes", R"({"query":""})"), "[]");
    EXPECT_EQ(ok("search_notes", R"({"query":"secret"})"), "[]");

    // An edit saved while content is hidden goes out blanked too.
    app.clear_events();
    std::string reply = ok("update_note", R"({"payload":{"id":")" + note.id + R"(","color":"blue"}})");
    // Just the colour was sent. The blanks are in the reply and the event, not in the store: the
    // title is found again after the unlock below.
    EXPECT_NE(reply.find(R"("title":"","body":"","color":"blue")"), std::string::npos) << reply;
    EXPECT_EQ(events(), (Events{{"note-updated", reply}}));

    // Unlocked: nothing hidden.
    unlock();
    EXPECT_NE(ok("get_active_notes").find("Secret title"), std::string::npos);
    // Search ignores case: SECRET finds the note titled Secret title.
    EXPECT_NE(ok("search_notes", R"({"query":"SECRET"})").find("Secret title"), std::string::npos);
}

TEST_F(NoteCommandsTest, ListingsAreTimedAlsoWhenTheyFail) {
    Note note = create("Broken");
    // Four bytes that cannot be decrypted make the listing fail while it reads the notes, after
    // the database lock was taken. Such an attempt is still timed.
    exec("UPDATE notes SET body_enc = x'01020304' WHERE id = '" + note.id + "'");
    auto failure = err("get_all_notes");
    EXPECT_NE(failure.find("Could not decrypt note " + note.id), std::string::npos) << failure;
    EXPECT_EQ(op_count(OpKind::NoteLoad), 1u);
    err("search_notes", R"({"query":"x"})");
    EXPECT_EQ(op_count(OpKind::Search), 1u);

    db->guarded().poison();
    EXPECT_EQ(err("get_active_notes"), R"("Database lock poisoned")");
    EXPECT_EQ(err("create_note", R"({"payload":{}})"), R"("Database lock poisoned")");
    // A command that cannot take the database lock is not timed, so the count stays at the 1 from
    // the broken listing.
    EXPECT_EQ(op_count(OpKind::NoteLoad), 1u);
    db->guarded().clear_poison();
}

TEST_F(NoteCommandsTest, PoisonedVaultLockFailsUpdateWithoutWriting) {
    Note note = create("Keep");
    vault.poison();
    // A poisoned vault lock gives the same message as a poisoned database lock, so the text does
    // not tell which of the two failed.
    EXPECT_EQ(err("update_note", R"({"payload":{"id":")" + note.id + R"(","title":"Lost"}})"),
              R"("Database lock poisoned")");
    vault.clear_poison();
    EXPECT_TRUE(events().empty());
    bool kept = false;
    // A fresh database already holds other notes, so the loop looks for this id and accepts it
    // only with its old title.
    for (const auto& n : stored_notes()) kept |= n.id == note.id && n.title == "Keep";
    EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace quillery::test
