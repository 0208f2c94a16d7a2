// The user's sealing key is made only when something is about to be sealed and
// the database holds nothing sealed yet; a lost key file is reported by every
// read and write, never replaced, and restoring it brings every note back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "quillery/platform/data_protection.hpp"
#include "quillery/store/backup.hpp"
#include "quillery/store/crypto.hpp"
#include "quillery/store/database.hpp"
#include "quillery/store/housekeeping.hpp"
#include "quillery/store/notes_read.hpp"
#include "quillery/store/notes_write.hpp"
#include "quillery/store/sealing_key.hpp"
#include "quillery/store/vault.hpp"
#include "temp_env.hpp"

namespace quillery {
namespace {

namespace fs = std::filesystem;

// The key that callers pass in for locked notes. It is separate from the user's key in key_file,
// so a test can lose the file and still hold this one.
crypto::SecretKey data_key() {
    std::array<std::uint8_t, 32> bytes;
    bytes.fill(9);
    return crypto::SecretKey(bytes);
}

// The order of the members matters: user sets up the private folders that database_path and
// key_file then resolve to, and since members are destroyed in reverse, the connection closes
// before the folders go. The members are public because the case functions below reach them
// through a SealingKey reference.
class SealingKey : public ::testing::Test {
public:
    testing::IsolatedUser user;  // no key file yet
    db::Connection conn = *db::open_connection(db::database_path());
    crypto::SecretKey key = data_key();
    fs::path key_file = *platform::key_file();

    // Every row of the tables that hold sealed data, as text.
    std::string snapshot() {
        // quote() writes blobs as hex literals and NULL as the word NULL, so an empty blob and a
        // missing one give different text. With updated_at and the sort order included, a write
        // that only touched the time of a note would show.
        std::string out;
        for (const char* sql :
             {"SELECT quote(id), quote(title), quote(body_enc), color, state, sort_order, updated_at, is_locked "
              "FROM notes ORDER BY id",
              "SELECT quote(id), quote(body_enc) FROM deleted_note_undo ORDER BY id",
              "SELECT quote(wrapped_dek_pin) FROM vault_meta"}) {
            // The ORDER BY clauses keep the text stable, so two snapshots can be compared as plain
            // strings.
            auto stmt = conn.prepare(sql);
            EXPECT_TRUE(stmt.ok());
            while (*stmt->step()) {
                for (int c = 0; c < stmt->column_count(); ++c) {
                    out += stmt->column_raw(c);
                    out += "|";
                }
                out += "\n";
            }
        }
        return out;
    }

    // A non-empty body is sealed, so the first such call also makes the key file. An empty body
    // does not.
    Note create(const std::string& body) {
        auto n = db::create_note(conn, {std::string("title"), body, std::nullopt});
        EXPECT_TRUE(n.ok()) << (n ? "" : n.error().to_string());
        return *n;
    }
};

TEST_F(SealingKey, IsMadeOnlyWhenSomethingIsSealed) {
    Note empty = create("");
    EXPECT_FALSE(fs::exists(key_file)) << "an empty body needs no key";
    ASSERT_TRUE(db::list_notes(conn, std::nullopt, nullptr).ok());
    // Renaming a note whose body is empty seals nothing, so it must not make the key either.
    ASSERT_TRUE(db::update_note(conn, {empty.id, std::string("renamed"), std::nullopt, std::nullopt}, nullptr).ok());
    EXPECT_FALSE(fs::exists(key_file));

    ASSERT_TRUE(
        db::update_note(conn, {empty.id, std::nullopt, std::string("first words"), std::nullopt}, nullptr).ok());
    // The first non-empty body is the first thing to be sealed, and that is when the file appears.
    EXPECT_TRUE(fs::exists(key_file));
    auto read = db::get_note(conn, empty.id, nullptr);
    ASSERT_TRUE(read.ok() && *read);
    EXPECT_EQ((*read)->body, "first words");
}

// With sealed data in the database and the key file gone, every read and
// write gives the one error naming the key file, writes nothing and makes no
// key; restoring the file brings every note back.
TEST_F(SealingKey, AMissingKeyFileIsReportedByEveryReadAndWrite) {
    struct Case {
        const char* what;
        std::function<AppResult<void>(db::Connection&, const Note& plain, const Note& locked)> run;
    };
    // The calls return results of different types. This drops the value and keeps the error, so
    // they all fit the one function type in Case.
    auto drop = [](auto r) -> AppResult<void> {
        if (!r) return fail(std::move(r).error());
        return {};
    };
    const crypto::SecretKey* k = &key;
    // Some of these would seal nothing themselves, such as creating an empty note or importing an
    // empty list. They must fail all the same, since the database already holds sealed data that
    // the lost key protects.
    const Case cases[] = {
        {"list all", [&](auto& c, auto&, auto&) { return drop(db::list_notes(c, std::nullopt, k)); }},
        {"list active", [&](auto& c, auto&, auto&) { return drop(db::list_notes(c, "active", nullptr)); }},
        {"get", [&](auto& c, auto& p, auto&) { return drop(db::get_note(c, p.id, nullptr)); }},
        {"search", [&](auto& c, auto&, auto&) { return drop(db::search_notes(c, "x", k)); }},
        {"export", [&](auto& c, auto&, auto&) { return drop(db::export_notes(c, k)); }},
        {"create",
         [&](auto& c, auto&, auto&) {
             return drop(db::create_note(c, {std::nullopt, "b", std::nullopt}));
         }},
        {"create empty", [&](auto& c, auto&, auto&) { return drop(db::create_note(c, {})); }},
        {"update title",
         [&](auto& c, auto& p, auto&) {
             return drop(db::update_note(c, {p.id, std::string("t"), std::nullopt, std::nullopt}, nullptr));
         }},
        {"update body",
         [&](auto& c, auto& p, auto&) {
             return drop(db::update_note(c, {p.id, std::nullopt, std::string("new"), std::nullopt}, nullptr));
         }},
        {"lock", [&](auto& c, auto& p, auto&) { return drop(db::toggle_note_lock(c, p.id, *k)); }},
        {"unlock", [&](auto& c, auto&, auto& l) { return drop(db::toggle_note_lock(c, l.id, *k)); }},
        {"import",
         [&](auto& c, auto&, auto&) {
             return drop(
                 db::import_notes(c, R"({"version":"1.0","exported_at":"x","notes":[]})", ImportMode::Merge, nullptr));
         }},
        {"remove vault", [&](auto& c, auto&, auto&) { return drop(db::remove_vault(c, *k)); }},
    };

    // These two calls seal text and so make the key file that is moved away below.
    Note plain = create("a plain body");
    Note locked = create("a locked body");
    ASSERT_TRUE(db::toggle_note_lock(conn, locked.id, key).ok());
    // Taken after the lock, so it holds one plain and one locked body, and before the file moves,
    // so each case is compared with the same intact state.
    const std::string before = snapshot();
    // The file is moved and not deleted, because the last part of the test needs the same key
    // back.
    const fs::path kept = user.config.path() / "kept.key";
    fs::rename(key_file, kept);

    const std::string expected = "Encryption error: The key file " + key_file.string() +
                                 " could not open this note: it is missing. Restore it from your backup";
    // The cases share one database. That works because none may write: a case that did would fail
    // its own snapshot check.
    for (const Case& c : cases) {
        auto r = c.run(conn, plain, locked);
        ASSERT_FALSE(r.ok()) << c.what;
        // Only the start is compared, which leaves the message free to go on after the advice to
        // restore the file.
        EXPECT_TRUE(r.error().to_string().starts_with(expected)) << c.what << ": " << r.error().to_string();
        EXPECT_EQ(snapshot(), before) << c.what << " wrote something";
        EXPECT_FALSE(fs::exists(key_file)) << c.what << " made a new key";
    }

    fs::rename(kept, key_file);
    auto notes = db::list_notes(conn, std::nullopt, &key);
    ASSERT_TRUE(notes.ok()) << notes.error().to_string();
    ASSERT_EQ(notes->size(), 2u);
    // Both seals open again, the locked body with the vault key as well, which shows that the
    // failed calls did no damage.
    for (const Note& n : *notes) EXPECT_EQ(n.body, n.id == plain.id ? "a plain body" : "a locked body");
}

// Sealed data anywhere in the database keeps the lost key from being replaced,
// also when no note body is left.
TEST_F(SealingKey, IsNotReplacedWhileAnythingSealedRemains) {
    // leave_only brings the database to a state where one kind of sealed data is left and no note
    // body is.
    struct Case {
        const char* what;
        std::function<void(SealingKey&)> leave_only;
    };
    const Case cases[] = {
        {"a body kept for undo",
         [](SealingKey& t) {
             // Deleting with undo moves the row, so the sealed body is then found only in
             // deleted_note_undo.
             Note n = t.create("kept for undo");
             ASSERT_TRUE(db::delete_note_with_undo(t.conn, n.id).ok());
         }},
        {"the vault record",
         [](SealingKey& t) {
             // The note is created just to have the key file made; deleting the rows directly
             // leaves no undo copy, so the vault record saved next is the only sealed data.
             t.create("made the key");
             ASSERT_TRUE(t.conn.execute_batch("DELETE FROM notes").ok());
             // Wrapping the key with itself is enough here, as the record only has to exist and is
             // never opened by this test.
             auto wrapped = crypto::wrap_data_key(t.key, t.key);
             ASSERT_TRUE(wrapped.ok());
             VaultMeta meta{db::Bytes(16, 1), *wrapped, db::Bytes(16, 2), *wrapped, "t", "t"};
             ASSERT_TRUE(db::save_vault_meta(t.conn, meta).ok());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A second private user, so that each case starts without a key file or rows from the one
        // before.
        testing::IsolatedUser fresh;
        db::Connection own = *db::open_connection(db::database_path());
        // create and the case functions use the member conn, so it has to point at the new
        // database; own keeps the outer connection meanwhile.
        std::swap(conn, own);
        // The path was worked out for the outer user and must be asked for again, or the checks
        // would look in the wrong folder.
        key_file = *platform::key_file();
        c.leave_only(*this);
        fs::remove(key_file);
        // A non-empty body needs sealing. With nothing sealed in the database this would make a
        // key; here it must refuse.
        auto created = db::create_note(conn, {std::nullopt, std::string("new"), std::nullopt});
        ASSERT_FALSE(created.ok());
        EXPECT_NE(created.error().to_string().find("is missing. Restore it"), std::string::npos);
        EXPECT_FALSE(fs::exists(key_file));
        // Hands the new connection back to own, which is destroyed before fresh, so the database
        // closes before its folder goes.
        std::swap(conn, own);
    }
}

}  // namespace
}  // namespace quillery
