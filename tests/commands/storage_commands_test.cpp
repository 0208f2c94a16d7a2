// Undo, backup and storage commands: refusals, timing and events.
#include "command_fixture.hpp"
#include "quillery/store/vault.hpp"

namespace quillery::test {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

class StorageCommandsTest : public CommandTest {
protected:
    std::string create(const std::string& title) {
        std::string note = ok("create_note", R"({"payload":{"title":")" + title + R"("}})");
        app.clear_events();
        // The reply starts with {"id":" which is 7 characters, and the UUID takes the next 36.
        // This relies on id being the first field of the note.
        return note.substr(7, 36);
    }
};

TEST_F(StorageCommandsTest, UndoRoundTripWithEventsAndWindowClose) {
    std::string id = create("Undo me");
    host::WindowConfig floating;
    floating.label = "note_" + id;
    ASSERT_TRUE(app.build_window(floating).ok());
    app.clear_events();

    EXPECT_EQ(ok("delete_note_with_undo", R"({"id":")" + id + R"("})"), "true");
    // The command only posts the window close, so it takes effect when the posted work runs.
    app.run_posted();
    EXPECT_EQ(app.get_window(floating.label), nullptr);
    EXPECT_EQ(events(), (Events{{"note-deleted", in_quotes(id)}, {"notes-changed", "null"}}));

    app.clear_events();
    EXPECT_EQ(ok("restore_deleted_note", R"({"id":")" + id + R"("})"), "true");
    EXPECT_EQ(events(), (Events{{"note-restored", in_quotes(id)}, {"notes-changed", "null"}}));
    // A second restore finds no undo row: false, and still both events.
    app.clear_events();
    EXPECT_EQ(ok("restore_deleted_note", R"({"id":")" + id + R"("})"), "false");
    EXPECT_EQ(events().size(), 2u);

    app.clear_events();
    // The first restore has used up the undo row, so nothing is left to discard. Unlike a restore
    // that finds nothing, this emits no event, but it is still counted as a write.
    EXPECT_EQ(ok("discard_deleted_note", R"({"id":")" + id + R"("})"), "false");
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(op_count(OpKind::NoteWrite), 5u);  // the create and four undo calls
}

TEST_F(StorageCommandsTest, ExportRefusesWhileLockedNotesCannotBeOpened) {
    std::string id = create("Plain");
    std::string backup = ok("export_notes");
    // The backup is itself JSON text and is returned as a JSON string, so its inner quotes arrive
    // escaped.
    EXPECT_EQ(backup.front(), '"');
    EXPECT_NE(backup.find(R"(\"version\": \"1.0\")"), std::string::npos) << backup.substr(0, 80);
    EXPECT_EQ(op_count(OpKind::Backup), 1u);

    plant_vault();
    // A vault, locked, dock lock off, no locked note: exported.
    ok("export_notes");
    exec("UPDATE notes SET is_locked = 1 WHERE id = '" + id + "'");
    const char* locked = R"("Your locked notes are hidden. Enter your PIN first.")";
    EXPECT_EQ(err("export_notes"), locked);
    // Clears the note's lock again so that the next refusal can come from the dock lock alone.
    exec("UPDATE notes SET is_locked = 0 WHERE id = '" + id + "'");
    auto s = stored_settings();
    s.dock_lock_enabled = true;
    store_settings(s);
    EXPECT_EQ(err("export_notes"), locked);  // content hidden, even with no locked note
    // The two exports that worked are counted; the two refusals are not.
    EXPECT_EQ(op_count(OpKind::Backup), 2u);
}

TEST_F(StorageCommandsTest, ImportMergesByDefaultAndEmitsNotesChanged) {
    std::string id = create("Mine");
    // The direct call gives the plain backup text, without the quoting of a dispatched reply.
    // dump_compact then escapes it once as part of the arguments.
    std::string backup = *commands::export_notes(ctx);
    nlohmann::ordered_json args;
    args["jsonData"] = backup;
    // Four notes: the one created here and three that a fresh database already holds. All exist,
    // so merging skips 4; replace mode below imports all 4.
    EXPECT_EQ(ok("import_notes", dump_compact(args)), R"({"imported":0,"skipped":4})");
    // The event goes out even though nothing was imported.
    EXPECT_EQ(events(), (Events{{"notes-changed", "null"}}));
    args["mode"] = "replace";
    EXPECT_EQ(ok("import_notes", dump_compact(args)), R"({"imported":4,"skipped":0})");

    app.clear_events();
    args["jsonData"] = "{}";
    EXPECT_NE(err("import_notes", dump_compact(args)).find("missing field"), std::string::npos);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(op_count(OpKind::Backup), 3u);  // one export, two imports
}

TEST_F(StorageCommandsTest, PurgeCompactAndStatistics) {
    std::string id = create("Old");
    ok("archive_note", R"({"id":")" + id + R"("})");
    app.clear_events();
    EXPECT_EQ(ok("purge_archived_notes"), "1");
    EXPECT_EQ(ok("purge_archived_notes"), "0");
    // The second purge removes nothing and still emits.
    EXPECT_EQ(events(), (Events{{"notes-changed", "null"}, {"notes-changed", "null"}}));
    EXPECT_EQ(ok("compact_storage"), "null");
    std::string stats = ok("get_storage_stats");
    // A match at position 0 is a prefix check, which leaves out the path that follows. The 3
    // active notes are those of the fresh database, since the created one was archived and purged.
    EXPECT_EQ(stats.rfind(R"({"active_notes_count":3,"archived_notes_count":0,"db_path":)", 0), 0u) << stats;
    EXPECT_EQ(op_count(OpKind::StorageStats), 2u);
}

}  // namespace
}  // namespace quillery::test
