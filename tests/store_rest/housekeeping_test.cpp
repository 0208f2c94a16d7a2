/*
 * Takes notes through deletion with undo, restoring, discarding, purging, statistics and
 * compaction, mostly by comparing raw table rows before and after. Deleting with undo moves the
 * row into deleted_note_undo and drops its floating record; a restore moves the row back and uses
 * up the undo copy, while a discard just removes that copy. Some states are written straight into
 * the tables, such as a stale undo row or a note occupying a deleted id.
 */
#include "quillery/store/housekeeping.hpp"

#include <filesystem>

#include "quillery/store/floating.hpp"
#include "quillery/store/notes_read.hpp"
#include "store_fixture.hpp"

namespace quillery::test {
namespace {

class Housekeeping : public StoreTest {};

TEST_F(Housekeeping, UndoRoundTripKeepsAllTenColumnsByteForByte) {
    Note a = create("Locked one", "secret");
    ASSERT_TRUE(db::toggle_note_lock(conn, a.id, key).ok());
    // The negative sort order and the fraction of a second would show up any step that parses or
    // renumbers values instead of copying them as stored.
    RawRow b = row("Archived one", "text", -17, "2024-05-05T05:05:05.123+00:00");
    b.state = "archived";
    b.archived_at = "2024-06-06T06:06:06+00:00";
    b.color = "purple";
    insert(b);
    RawRow c = row("Null body", "");
    // A NULL body must come back as NULL, not as an empty blob.
    c.body_enc.reset();
    insert(c);

    for (const std::string& id : {a.id, b.id, c.id}) {
        // Taken after the lock was toggled, so for the first note it holds the locked body.
        RawRow before = *raw(id);
        ASSERT_TRUE(db::upsert_floating_note(conn, id, 1, 2, 3, 4).ok());
        ASSERT_TRUE(*db::delete_note_with_undo(conn, id));
        EXPECT_FALSE(raw(id));
        EXPECT_FALSE(*db::get_floating_note(conn, id));
        RawRow kept = *raw(id, "deleted_note_undo");
        EXPECT_EQ(kept, before);
        // The deletion time is checked apart from the row comparison, since notes has no such
        // column; the pattern only asks for a year starting with 20.
        EXPECT_EQ(count("SELECT COUNT(*) FROM deleted_note_undo WHERE id = '" + id + "' AND deleted_at LIKE '20%'"), 1);

        ASSERT_TRUE(*db::restore_deleted_note(conn, id));
        EXPECT_EQ(*raw(id), before);
        EXPECT_FALSE(raw(id, "deleted_note_undo"));
        EXPECT_FALSE(*db::get_floating_note(conn, id));  // not brought back
    }
    // Beyond equal bytes, this shows that the restored body still opens under the same id and key.
    EXPECT_EQ((*db::get_note(conn, a.id, &key))->body, "secret");
}

TEST_F(Housekeeping, UndoCallsAnswerFalseWhenThereIsNothingToDo) {
    Note n = create("t");
    std::string missing = uuid::new_v4();
    EXPECT_FALSE(*db::delete_note_with_undo(conn, missing));
    EXPECT_EQ(count("SELECT COUNT(*) FROM deleted_note_undo"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);

    ASSERT_TRUE(*db::delete_note_with_undo(conn, n.id));
    // The note is already gone, so this answers false, and it must not clear the undo row left by
    // the first deletion.
    EXPECT_FALSE(*db::delete_note_with_undo(conn, n.id));
    EXPECT_TRUE(raw(n.id, "deleted_note_undo"));
    EXPECT_FALSE(*db::restore_deleted_note(conn, missing));
    EXPECT_TRUE(*db::restore_deleted_note(conn, n.id));
    EXPECT_FALSE(*db::restore_deleted_note(conn, n.id));

    // Restore and discard each use up the undo row, so the note has to be deleted again before a
    // discard has something to remove.
    ASSERT_TRUE(*db::delete_note_with_undo(conn, n.id));
    EXPECT_TRUE(*db::discard_deleted_note(conn, n.id));
    EXPECT_FALSE(*db::discard_deleted_note(conn, n.id));
    EXPECT_FALSE(*db::restore_deleted_note(conn, n.id));

    const std::string bad = "Invalid input: note ID must be a UUID";
    EXPECT_EQ(error_text(db::delete_note_with_undo(conn, "x")), bad);
    EXPECT_EQ(error_text(db::restore_deleted_note(conn, "x")), bad);
    EXPECT_EQ(error_text(db::discard_deleted_note(conn, "x")), bad);
}

TEST_F(Housekeeping, ALaterDeletionReplacesTheUndoRow) {
    Note n = create("first");
    ASSERT_TRUE(*db::delete_note_with_undo(conn, n.id));
    ASSERT_TRUE(*db::restore_deleted_note(conn, n.id));
    ASSERT_TRUE(db::update_note(conn, {n.id, std::string("second"), {}, {}}, nullptr).ok());
    // Read after the update, so it carries the title "second". The undo copy must match this state
    // and not the one from the first deletion.
    RawRow before = *raw(n.id);
    // An undo row left over for the same id is overwritten.
    exec(
        "INSERT INTO deleted_note_undo SELECT id, 'stale', body_enc, color, state, sort_order, created_at, "
        "updated_at, archived_at, 'then', is_locked FROM notes");
    ASSERT_TRUE(*db::delete_note_with_undo(conn, n.id));
    // Keeping the older undo row would leave the title 'stale' here, and a restore would then
    // bring back the wrong content.
    EXPECT_EQ(*raw(n.id, "deleted_note_undo"), before);
}

TEST_F(Housekeeping, RestoreIntoAnOccupiedIdFailsAndKeepsTheUndoRow) {
    Note n = create("t");
    ASSERT_TRUE(*db::delete_note_with_undo(conn, n.id));
    // A different note takes over the id while the deleted one waits in the undo table.
    RawRow again = row("same id", "");
    again.id = n.id;
    insert(again);
    auto r = db::restore_deleted_note(conn, n.id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
    // The failed restore must lose neither side: the undo row stays for a later try, and the note
    // now holding the id keeps its title.
    EXPECT_TRUE(raw(n.id, "deleted_note_undo"));
    EXPECT_EQ(raw(n.id)->title, "same id");
    // A transaction left open would make the next BEGIN on this connection fail.
    EXPECT_FALSE(conn.in_transaction());
}

TEST_F(Housekeeping, PurgeDeletesArchivedNotesAndTheirFloatingRecordsOnly) {
    EXPECT_EQ(*db::purge_archived_notes(conn), 0u);
    Note keep = create("keep"), gone1 = create("gone1"), gone2 = create("gone2"), undone = create("undone");
    // Only keep and gone1 get floating records, so the purge also meets an archived note without
    // one, gone2.
    for (const Note* n : {&keep, &gone1}) ASSERT_TRUE(db::upsert_floating_note(conn, n->id, 0, 0, 1, 1).ok());
    ASSERT_TRUE(*db::archive_note(conn, gone1.id));
    ASSERT_TRUE(*db::archive_note(conn, gone2.id));
    ASSERT_TRUE(*db::archive_note(conn, undone.id));
    // This note was archived, but deletion has already moved it out of notes. The purge therefore
    // counts 2, not 3, and its undo row survives.
    ASSERT_TRUE(*db::delete_note_with_undo(conn, undone.id));

    EXPECT_EQ(*db::purge_archived_notes(conn), 2u);
    EXPECT_EQ(ids_of(*db::list_notes(conn, std::nullopt, nullptr)), std::vector<std::string>{keep.id});
    EXPECT_TRUE(*db::get_floating_note(conn, keep.id));
    EXPECT_FALSE(*db::get_floating_note(conn, gone1.id));
    EXPECT_TRUE(raw(undone.id, "deleted_note_undo"));
}

TEST_F(Housekeeping, StorageStatsCountNotesAndAddUpTheFiles) {
    create("a");
    create("b");
    Note c = create("c");
    ASSERT_TRUE(*db::archive_note(conn, c.id));
    StorageStats s = db::get_storage_stats(conn);
    EXPECT_EQ(s.active_notes_count, 2u);
    EXPECT_EQ(s.archived_notes_count, 1u);
    std::filesystem::path path = db::database_path();
    EXPECT_EQ(s.db_path, path.string());
    EXPECT_EQ(s.encryption_type, "Windows DPAPI (AES-GCM Protected)");
    EXPECT_GT(s.wal_size_bytes, 0u);
    EXPECT_GT(s.shm_size_bytes, 0u);
    // db_size_bytes is the sum of all three files, not the main file alone, so adding the other
    // two sizes to it would count them twice.
    EXPECT_EQ(s.db_size_bytes, std::filesystem::file_size(path) + s.wal_size_bytes + s.shm_size_bytes);

    // Without the write-ahead files those sizes are 0.
    exec("PRAGMA journal_mode = DELETE");
    // Leaving write-ahead mode removes the -wal file; were it still there, the zero sizes expected
    // below would not hold.
    ASSERT_FALSE(std::filesystem::exists(path.string() + "-wal"));
    StorageStats plain = db::get_storage_stats(conn);
    EXPECT_EQ(plain.wal_size_bytes, 0u);
    EXPECT_EQ(plain.shm_size_bytes, 0u);
    EXPECT_EQ(plain.db_size_bytes, std::filesystem::file_size(path));
}

TEST_F(Housekeeping, StorageStatsCountAFailingQueryAsZero) {
    create("a");
    exec("DROP TABLE notes");
    // The call returns a plain struct with no error to check, so a count of 0 can mean a failed
    // query as well as an empty table. The file sizes don't depend on the queries and are still
    // filled in.
    StorageStats s = db::get_storage_stats(conn);
    EXPECT_EQ(s.active_notes_count, 0u);
    EXPECT_EQ(s.archived_notes_count, 0u);
    EXPECT_GT(s.db_size_bytes, 0u);
}

TEST(StorageStatsJson, KeysInOrderCompact) {
    // The struct is filled by position, and the three different sizes would expose swapped fields.
    StorageStats s{3, 1, "/data/Quillery/quillery.db", 300, 200, 100, "Windows DPAPI (AES-GCM Protected)"};
    EXPECT_EQ(storage_stats_to_json(s),
              "{\"active_notes_count\":3,\"archived_notes_count\":1,\"db_path\":\"/data/Quillery/quillery.db\","
              "\"db_size_bytes\":300,\"wal_size_bytes\":200,\"shm_size_bytes\":100,"
              "\"encryption_type\":\"Windows DPAPI (AES-GCM Protected)\"}");
}

TEST_F(Housekeeping, CompactionChangesNoRow) {
    Note a = create("a", "body a");
    Note b = create("b", "body b");
    ASSERT_TRUE(db::toggle_note_lock(conn, b.id, key).ok());
    ASSERT_TRUE(db::upsert_floating_note(conn, a.id, 5, 6, 7, 8).ok());
    // Puts a locked body into the undo table, so that compaction is checked on that table too.
    ASSERT_TRUE(*db::delete_note_with_undo(conn, b.id));
    exec("INSERT INTO settings (key, value) VALUES ('k', 'v')");
    // Turns four tables into one text. quote() writes NULL as a word and blobs as hex; without it
    // a single NULL column would make the whole joined value NULL. With no ORDER BY, a change in
    // the order rows are read would also show.
    auto dump = [&] {
        std::string out;
        for (const char* sql :
             {"SELECT quote(id) || quote(title) || quote(body_enc) || quote(sort_order) FROM notes",
              "SELECT quote(id) || quote(body_enc) || quote(deleted_at) FROM deleted_note_undo",
              "SELECT key || value FROM settings",
              "SELECT note_id || x || y || width || height || on_top || is_open FROM floating_notes"}) {
            auto stmt = conn.prepare(sql);
            while (*stmt->step()) out += *stmt->column_text(0) + "\n";
        }
        return out;
    };
    std::string before = dump();
    ASSERT_TRUE(db::compact_storage(conn).ok());
    EXPECT_EQ(dump(), before);
}

}  // namespace
}  // namespace quillery::test
