/*
 * Gives the store tests two ways to the same database. create goes through the public write call,
 * while insert, raw, count and exec run SQL on the same connection, to plant states that call
 * would not produce and to see exactly what was stored. A RawRow can be built by row, changed by
 * the test, planted by insert and later compared as a whole with what raw returns.
 */
#pragma once
// A fresh database in a private data and key folder for each test, and
// helpers to read and plant rows directly.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quillery/store/crypto.hpp"
#include "quillery/store/database.hpp"
#include "quillery/store/notes_write.hpp"
#include "quillery/store/uuid.hpp"
#include "temp_env.hpp"

namespace quillery::test {

// The ten columns of a notes (or undo) row, as stored.
struct RawRow {
    std::string id, title, color, state, created_at, updated_at;
    // nullopt stands for NULL and an empty vector for an empty blob; several tests depend on the
    // difference.
    std::optional<db::Bytes> body_enc;
    std::int64_t sort_order = 0;
    std::optional<std::string> archived_at;
    std::int64_t is_locked = 0;
    // Compares all ten columns, so before and after checks also catch a changed time or order.
    bool operator==(const RawRow&) const = default;
};

// The same fill gives an equal key, so a test can rebuild a key or pick another number for a wrong
// one.
inline crypto::SecretKey key_of(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes;
    bytes.fill(fill);
    return crypto::SecretKey(bytes);
}

class StoreTest : public ::testing::Test {
protected:
    // Declared before conn, whose initialiser opens the database in the folders that user sets up.
    quillery::testing::KeyedUser user;
    db::Connection conn = open();
    crypto::SecretKey key = key_of(7);

    // Static because it runs while the members are still being initialised.
    static db::Connection open() {
        auto c = db::open_connection(db::database_path());
        // The ASSERT macros return without a value and so cannot be used in a function that
        // returns one; hence EXPECT here and in the other helpers with a result.
        EXPECT_TRUE(c.ok());
        return std::move(*c);
    }

    Note create(const std::string& title, const std::string& body = "", const std::string& color = "yellow") {
        auto n = db::create_note(conn, {title, body, color});
        EXPECT_TRUE(n.ok()) << (n ? "" : n.error().to_string());
        return *n;
    }

    // Plants a row directly, sealed as given.
    void insert(const RawRow& r, const std::string& table = "notes") {
        // The table name is joined into the text because SQL parameters can stand for values but
        // not for names. Both tables have these ten columns.
        auto done = conn.execute("INSERT INTO " + table +
                                     " (id, title, body_enc, color, state, sort_order, created_at, updated_at, "
                                     "archived_at, is_locked) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                                 r.id, r.title, r.body_enc, r.color, r.state, r.sort_order, r.created_at, r.updated_at,
                                 r.archived_at, r.is_locked);
        ASSERT_TRUE(done.ok()) << done.error().to_string();
    }

    // A plain active row with the given fields.
    RawRow row(std::string title, std::string body, std::int64_t sort = 0,
               std::string updated = "2024-01-01T00:00:00+00:00") {
        // Builds the row in memory only; nothing is stored until it is passed to insert.
        RawRow r;
        r.id = uuid::new_v4();
        r.title = std::move(title);
        r.body_enc = *crypto::seal_plain_body(body);
        r.color = "blue";
        r.state = "active";
        r.sort_order = sort;
        r.created_at = "2024-01-01T00:00:00+00:00";
        r.updated_at = std::move(updated);
        return r;
    }

    std::optional<RawRow> raw(const std::string& id, const std::string& table = "notes") {
        auto stmt = conn.prepare(
            "SELECT id, title, body_enc, color, state, sort_order, created_at, updated_at, archived_at, is_locked "
            "FROM " +
            table + " WHERE id = ?1");
        EXPECT_TRUE(stmt.ok());
        EXPECT_TRUE(stmt->bind(1, id).ok());
        // No row gives nullopt, which is how tests see that a note is gone.
        if (!*stmt->step()) return std::nullopt;
        RawRow r;
        r.id = *stmt->column_text(0);
        r.title = *stmt->column_text(1);
        r.body_enc = *stmt->column_blob(2);
        r.color = *stmt->column_text(3);
        r.state = *stmt->column_text(4);
        r.sort_order = *stmt->column_int64(5);
        r.created_at = *stmt->column_text(6);
        r.updated_at = *stmt->column_text(7);
        r.archived_at = *stmt->column_optional_text(8);
        r.is_locked = *stmt->column_int64(9);
        return r;
    }

    std::int64_t count(const std::string& sql) {
        auto stmt = conn.prepare(sql);
        EXPECT_TRUE(stmt.ok());
        EXPECT_TRUE(*stmt->step());
        return *stmt->column_int64(0);
    }

    // A failed ASSERT here leaves only this helper; the calling test carries on.
    void exec(const std::string& sql) { ASSERT_TRUE(conn.execute_batch(sql).ok()) << sql; }
};

template <class T>
std::string error_text(const AppResult<T>& r) {
    // Success gives a text that matches no expected message, so an unexpected success fails the
    // comparison with a readable value.
    return r ? std::string("(no error)") : r.error().to_string();
}

// Keeps the order of the notes, so the result can be used to check sorting.
inline std::vector<std::string> ids_of(const std::vector<Note>& notes) {
    std::vector<std::string> out;
    for (const Note& n : notes) out.push_back(n.id);
    return out;
}

}  // namespace quillery::test
