#include "whole_file.hpp"

#include "quillery/store/notes_read.hpp"
#include "store_fixture.hpp"

namespace quillery::test {
namespace {

class WholeFile : public StoreTest {
protected:
    // Every sealed body, in row order, as `c` reads it now.
    static std::vector<db::Bytes> bodies(db::Connection& c, const std::string& where = "") {
        auto stmt = c.prepare("SELECT body_enc FROM notes " + where + " ORDER BY rowid");
        EXPECT_TRUE(stmt.ok());
        std::vector<db::Bytes> out;
        while (stmt->step().value_or(false)) out.push_back(stmt->column_blob(0)->value_or(db::Bytes{}));
        return out;
    }
    void serve_from_copy(bool on) {
        ASSERT_TRUE(db::detail::serve_from_copy(conn.handle(), on));
        ASSERT_TRUE(conn.execute_batch(on ? "PRAGMA mmap_size = 1073741824" : "PRAGMA mmap_size = 0").ok());
    }
};

// A copy of the file holds only under the read lock it was made under. Here
// a note written before a read is moved into the file (without a new write)
// between that read and the next: the next must not take the page from the
// copy, which still has the old text, nor may reads after the copy ends.
TEST_F(WholeFile, ReadsAfterTheFileChangesUnderneathSeeTheNewPages) {
    ASSERT_TRUE(conn.execute_batch("BEGIN").ok());
    for (int i = 0; i < 300; ++i) create("n" + std::to_string(i), "<p>" + std::string(900, 'a' + i % 26) + "</p>");
    ASSERT_TRUE(conn.execute_batch("COMMIT").ok());
    ASSERT_TRUE(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    const std::string id = create("last", "<p>before</p>").id;
    ASSERT_TRUE(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").ok());

    db::Connection other = open();
    ASSERT_TRUE(db::update_note(other, {id, std::nullopt, std::string("<p>after</p>"), std::nullopt}, &key));
    serve_from_copy(true);
    const auto first = bodies(conn);
    EXPECT_EQ(first, bodies(other));
    ASSERT_TRUE(other.execute_batch("PRAGMA wal_checkpoint(PASSIVE)").ok());
    EXPECT_EQ(bodies(conn), first);
    EXPECT_EQ(bodies(conn, "WHERE id = '" + id + "'"), bodies(other, "WHERE id = '" + id + "'"));
    serve_from_copy(false);
    EXPECT_EQ(bodies(conn), first);
    auto note = db::get_note(conn, id, &key);
    ASSERT_TRUE(note.ok() && *note);
    EXPECT_EQ((*note)->body, "<p>after</p>");
}

}  // namespace
}  // namespace quillery::test
