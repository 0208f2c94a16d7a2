/*
 * Runs the floating-note calls against a test database and reads the result back as a record, as
 * the list of open ids or as an SQL count. An upsert creates a row or reopens it, the narrower
 * updates touch only rows that exist, and closing keeps the row and its bounds. A row can exist
 * without a note, but the open list shows only ids of active notes.
 */
#include "quillery/store/floating.hpp"

#include "store_fixture.hpp"

namespace quillery::test {
namespace {

class Floating : public StoreTest {};

TEST_F(Floating, UpsertOpensAndKeepsOnTop) {
    Note n = create("t");
    ASSERT_TRUE(db::upsert_floating_note(conn, n.id, -1920, -40, 300, 200).ok());
    // The first star opens the result, the second the optional, which is empty when the id has no
    // row.
    EXPECT_EQ(**db::get_floating_note(conn, n.id), (FloatingNoteRecord{n.id, -1920, -40, 300, 200, true, true}));

    ASSERT_TRUE(db::set_floating_on_top(conn, n.id, false).ok());
    ASSERT_TRUE(db::close_floating_note(conn, n.id).ok());
    EXPECT_EQ(**db::get_floating_note(conn, n.id), (FloatingNoteRecord{n.id, -1920, -40, 300, 200, false, false}));

    // On an existing row the upsert sets the bounds and reopens it, but keeps the stored on_top of
    // false; only a new row starts with true.
    ASSERT_TRUE(db::upsert_floating_note(conn, n.id, 10, 20, 30, 40).ok());
    EXPECT_EQ(**db::get_floating_note(conn, n.id), (FloatingNoteRecord{n.id, 10, 20, 30, 40, false, true}));

    ASSERT_TRUE(db::update_floating_bounds(conn, n.id, 1, 2, 3, 4).ok());
    EXPECT_EQ(**db::get_floating_note(conn, n.id), (FloatingNoteRecord{n.id, 1, 2, 3, 4, false, true}));
}

TEST_F(Floating, UpdatesOfMissingRowsCreateNothing) {
    std::string id = uuid::new_v4();
    EXPECT_FALSE(*db::get_floating_note(conn, id));
    // Matching no row counts as success, so callers can't tell from ok() that anything changed.
    ASSERT_TRUE(db::update_floating_bounds(conn, id, 1, 2, 3, 4).ok());
    ASSERT_TRUE(db::close_floating_note(conn, id).ok());
    ASSERT_TRUE(db::set_floating_on_top(conn, id, true).ok());
    ASSERT_TRUE(db::close_all_floating_notes(conn).ok());
    EXPECT_EQ(count("SELECT COUNT(*) FROM floating_notes"), 0);
}

TEST_F(Floating, IdsMustBeUuids) {
    const std::string bad = "Invalid input: note ID must be a UUID";
    EXPECT_EQ(error_text(db::get_floating_note(conn, "nope")), bad);
    EXPECT_EQ(error_text(db::upsert_floating_note(conn, "nope", 0, 0, 1, 1)), bad);
    EXPECT_EQ(error_text(db::update_floating_bounds(conn, "nope", 0, 0, 1, 1)), bad);
    EXPECT_EQ(error_text(db::close_floating_note(conn, "nope")), bad);
    EXPECT_EQ(error_text(db::set_floating_on_top(conn, "nope", true)), bad);
    EXPECT_EQ(count("SELECT COUNT(*) FROM floating_notes"), 0);
}

TEST_F(Floating, OpenListKeepsFirstInsertionOrderOfActiveNotes) {
    Note a = create("a"), b = create("b"), c = create("c"), d = create("d");
    std::string gone = uuid::new_v4();
    // The id in gone has no note, yet its row is accepted.
    for (const std::string& id : {c.id, gone, a.id, b.id, d.id}) {
        ASSERT_TRUE(db::upsert_floating_note(conn, id, 0, 0, 100, 100).ok());
    }
    ASSERT_TRUE(*db::archive_note(conn, b.id));
    ASSERT_TRUE(db::close_floating_note(conn, d.id).ok());
    // Deleting and inserting again instead of updating would move c behind a.
    ASSERT_TRUE(db::upsert_floating_note(conn, c.id, 5, 5, 100, 100).ok());  // keeps its place
    EXPECT_EQ(*db::list_open_floating_notes(conn), (std::vector<std::string>{c.id, a.id}));

    ASSERT_TRUE(db::close_all_floating_notes(conn).ok());
    EXPECT_TRUE(db::list_open_floating_notes(conn)->empty());
    // Closing all reaches rows the open list leaves out, such as this one without a note.
    EXPECT_FALSE((*db::get_floating_note(conn, gone))->is_open);
    ASSERT_TRUE(db::close_all_floating_notes(conn).ok());
}

TEST_F(Floating, OutOfRangeGeometryFailsTheRead) {
    std::string id = uuid::new_v4();
    // Written in SQL because 4294967296 is 2^32: SQLite stores it, but cut to 32 bits it would
    // read as 0. The read must fail instead of giving a wrong position.
    exec("INSERT INTO floating_notes (note_id, x, y, width, height) VALUES ('" + id + "', 4294967296, 0, 1, 1)");
    auto r = db::get_floating_note(conn, id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
}

}  // namespace
}  // namespace quillery::test
