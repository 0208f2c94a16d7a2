/*
 * Runs the store against real SQLite databases, each test under its own IsolatedUser so that
 * folders, key and environment never mix. Two ways in are exercised: db::open_connection()
 * prepares the schema on a bare connection and adds no notes, while DbState::open() builds a
 * lockable state that also seeds the welcome notes into an empty table. Tests use the first to
 * prepare or inspect rows and the second to see a full start. Scopes matter throughout: a state or
 * connection is closed at the end of its block before the next open. Rows are read back with plain
 * SQL, so the checks look at what was stored.
 */
#include "quillery/store/database.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "quillery/platform/data_protection.hpp"
#include "quillery/store/crypto.hpp"
#include "quillery/store/time.hpp"
#include "quillery/store/uuid.hpp"
#include "temp_env.hpp"

namespace quillery {
namespace {

using testing::IsolatedUser;
using testing::TempDir;

// One row of the notes table as stored. Only archived_at and body_enc are optional, matching the
// columns that may be NULL; the body stays in its sealed form here and a test that needs the text
// decrypts it.
struct StoredNote {
    std::string id, title, color, state, created_at, updated_at;
    std::optional<std::string> archived_at;
    std::int64_t sort_order = 0, is_locked = 0;
    std::optional<db::Bytes> body_enc;
};

// Reads the whole table in sort_order, so that tests can match notes[i] with the i-th expected
// note. The numeric column indexes below follow the SELECT list, so the two must be changed
// together.
std::vector<StoredNote> stored_notes(db::Connection& conn) {
    auto stmt = conn.prepare(
        "SELECT id, title, body_enc, color, state, sort_order, created_at, updated_at, archived_at, is_locked "
        "FROM notes ORDER BY sort_order");
    std::vector<StoredNote> out;
    // step() gives a result holding a bool: the star takes out the bool, which is true while there
    // is a row and false at the end, so an empty table gives an empty vector.
    while (*stmt->step()) {
        StoredNote n;
        n.id = *stmt->column_text(0);
        n.title = *stmt->column_text(1);
        n.body_enc = *stmt->column_blob(2);
        n.color = *stmt->column_text(3);
        n.state = *stmt->column_text(4);
        n.sort_order = *stmt->column_int64(5);
        n.created_at = *stmt->column_text(6);
        n.updated_at = *stmt->column_text(7);
        n.archived_at = *stmt->column_optional_text(8);
        n.is_locked = *stmt->column_int64(9);
        out.push_back(std::move(n));
    }
    return out;
}

std::vector<std::string> columns(db::Connection& conn, const std::string& table) {
    auto stmt = conn.prepare("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(*stmt->column_text(0));
    return out;
}

std::int64_t count(db::Connection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(*stmt->step());
    return *stmt->column_int64(0);
}

// ---- Location ---------------------------------------------------------------

TEST(DatabasePath, UsesQuilleryDataDirWhenSet) {
    IsolatedUser user;
    auto path = db::database_path();
    EXPECT_EQ(path, user.data.path() / "Quillery" / "quillery.db");
    // The call is more than a lookup: asking for the path must also create the folder, even though
    // no database has been opened yet.
    EXPECT_TRUE(std::filesystem::is_directory(user.data.path() / "Quillery"));
}

TEST(DatabasePath, EmptyQuilleryDataDirMeansTheWorkingDirectory) {
    IsolatedUser user;
    // Set but empty is a case of its own, distinct from unset: the base is then empty and the
    // result is a relative path.
    user.env.set("QUILLERY_DATA_DIR", "");
    auto old = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is switched just around the call
    // and put back at once. The folder is then checked through its absolute path, because the
    // relative one would now resolve elsewhere.
    std::filesystem::current_path(user.data.path());
    auto path = db::database_path();
    std::filesystem::current_path(old);
    EXPECT_EQ(path, std::filesystem::path("Quillery") / "quillery.db");
    EXPECT_TRUE(std::filesystem::is_directory(user.data.path() / "Quillery"));
}

TEST(DatabasePath, UnsetUsesTheLocalApplicationDataFolder) {
    IsolatedUser user;
    // With the variable gone the path must fall back to the user's data folder, which the isolated
    // environment places at xdg-data below its own temporary folder.
    user.env.unset("QUILLERY_DATA_DIR");
    auto path = db::database_path();
    EXPECT_EQ(path, user.data.path() / "xdg-data" / "Quillery" / "quillery.db");
    EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));
}

TEST(DatabasePath, AFolderThatCannotBeMadeIsIgnoredAndTheOpenFails) {
    IsolatedUser user;
    // A regular file in the place of a parent folder stops the creation whatever rights the test
    // runs with, which a read-only folder would not do for root.
    std::ofstream(user.data.path() / "blocker") << "a file, not a folder";
    user.env.set("QUILLERY_DATA_DIR", (user.data.path() / "blocker").string());
    auto path = db::database_path();
    EXPECT_EQ(path, user.data.path() / "blocker" / "Quillery" / "quillery.db");
    // database_path() still returned the path it would have used; the trouble comes to light here,
    // as a Database error from the open.
    auto state = DbState::open();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind(), AppError::Kind::Database);
    EXPECT_TRUE(state.error().to_string().starts_with("Database error: ")) << state.error().to_string();
}

// The data folder holds titles of locked notes in the clear: it and the
// database files are the user's alone, whatever the umask, also when an older
// version left them open to others.
TEST(DatabasePath, TheDataFolderAndDatabaseFilesArePrivate) {
    IsolatedUser user;
    user.env.unset("QUILLERY_DATA_DIR");
    // With umask 002 a folder requested with 0777 would end up as 0775, so the modes expected
    // below can't come from the umask. The umask is process-wide, hence the saved value.
    const mode_t old_umask = ::umask(002);
    // st_mode also carries the file type, so the mask 0777 keeps just the permission bits for the
    // comparison.
    auto mode_of = [](const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    };
    auto path = db::database_path();
    {
        // The state has to stay alive during the checks: SQLite normally deletes the -wal and -shm
        // files when the last connection closes.
        auto state = DbState::open();
        ASSERT_TRUE(state) << state.error().to_string();
        EXPECT_EQ(mode_of(user.data.path() / "xdg-data"), 0700u);
        EXPECT_EQ(mode_of(path.parent_path()), 0700u);
        for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(path.string() + suffix), 0600u) << suffix;
    }
    // Loosens everything as an older installation might have left it. The folder must exist, so
    // its chmod is asserted; the results for the database files are not looked at, since -wal and
    // -shm are normally gone by now.
    ASSERT_EQ(::chmod(path.parent_path().c_str(), 0755), 0);
    for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((path.string() + suffix).c_str(), 0644);
    {
        auto state = DbState::open();
        ASSERT_TRUE(state) << state.error().to_string();
        // The folder existed already, so creating it with the right mode is not enough: each open
        // has to tighten what it finds.
        EXPECT_EQ(mode_of(path.parent_path()), 0700u);
        for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(path.string() + suffix), 0600u) << suffix;
    }
    ::umask(old_umask);
}

// ---- Welcome notes ----------------------------------------------------------

TEST(WelcomeNotes, AFreshDatabaseGetsExactlyTheThreeNotes) {
    IsolatedUser user;
    auto state = DbState::open();
    ASSERT_TRUE(state) << state.error().to_string();
    auto locked = (*state)->lock();
    ASSERT_TRUE(locked);
    // The first star takes the guard out of the result, the second reaches the connection behind
    // it. The guard stays in scope, so the lock is held for the rest of the test.
    auto notes = stored_notes(**locked);
    ASSERT_EQ(notes.size(), 3u);

    struct Expected {
        const char* title;
        const char* color;
        const char* body;
    };
    // A null body marks the note whose lines are checked one by one further down instead of as a
    // whole.
    const Expected expected[] = {
        {"Welcome to Quillery! \U0001F4CC", "yellow",
         "Quillery lives on the edge of your screen.\n\n"
         "\u2022 Move cursor to screen edge to fan out notes\n"
         "\u2022 Click any card to edit in place\n"
         "\u2022 Notes auto-save immediately\n"
         "\u2022 Data is encrypted at rest with your own key file."},
        {"Keyboard Shortcuts \u26A1", "pink",
         "\u2022 Super+Alt+N: Create new note\n"
         "\u2022 Super+Alt+A: Open All Notes manager\n"
         "\u2022 Esc: Close active note\n"
         "\u2022 Click color dots to change themes\n"
         "\u2022 Archive notes to keep edge clean."},
        {"Ideas & Checklist \U0001F4A1", "blue", nullptr},
    };
    // The index doubles as the expected sort_order, so the notes must be numbered 0, 1, 2 in this
    // order.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& n = notes[i];
        SCOPED_TRACE(n.title);
        EXPECT_EQ(n.title, expected[i].title);
        EXPECT_EQ(n.color, expected[i].color);
        EXPECT_EQ(n.sort_order, static_cast<std::int64_t>(i));
        EXPECT_EQ(n.state, "active");
        EXPECT_EQ(n.is_locked, 0);
        EXPECT_FALSE(n.archived_at.has_value());
        // All three share one creation time, so the clock has to be read once for the batch; a
        // reading per note would normally differ in its fraction.
        EXPECT_EQ(n.created_at, notes[0].created_at);
        EXPECT_EQ(n.updated_at, n.created_at);
        EXPECT_TRUE(timefmt::parse_rfc3339(n.created_at).has_value());
        EXPECT_TRUE(n.created_at.ends_with("+00:00"));
        auto id = uuid::parse(n.id);
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(uuid::to_string(*id), n.id);  // lower-case hyphenated
        // The high half of byte 6 holds the version: a byte 0x4c shifted right by 4 gives 4.
        EXPECT_EQ((*id)[6] >> 4, 4);            // version 4
        ASSERT_TRUE(n.body_enc.has_value());
        auto body = crypto::decrypt_body(*n.body_enc);
        ASSERT_TRUE(body) << body.error().to_string();
        if (expected[i].body) {
            EXPECT_EQ(*body, expected[i].body);
        } else {
            // The third note: four unchecked items, the second worded by us.
            std::vector<std::string> lines;
            std::string line;
            // The added newline flushes the last line, which would otherwise stay in the buffer
            // and leave three lines. A body that itself ended in a newline would give a fifth,
            // empty line and fail the size check.
            for (char c : *body + "\n") {
                if (c == '\n') {
                    lines.push_back(line);
                    line.clear();
                } else {
                    line += c;
                }
            }
            ASSERT_EQ(lines.size(), 4u) << *body;
            EXPECT_EQ(lines[0], "[ ] Review project roadmap");
            // "[ ] " is 4 characters long, so a size above 4 means that some text follows the box.
            EXPECT_TRUE(lines[1].starts_with("[ ] ") && lines[1].size() > 4);
            EXPECT_EQ(lines[2], "[ ] Fast, lightweight, zero memory footprint");
            EXPECT_EQ(lines[3], "[ ] Offline-first and private.");
        }
    }
    EXPECT_NE(notes[0].id, notes[1].id);
    EXPECT_NE(notes[1].id, notes[2].id);
}

TEST(WelcomeNotes, ReopeningChangesNothingWhenNotesExist) {
    IsolatedUser user;
    std::vector<StoredNote> first;
    {
        auto state = DbState::open();
        ASSERT_TRUE(state);
        // The guard is a temporary that lives to the end of this statement, so the lock covers the
        // whole read and is free again afterwards.
        first = stored_notes(**(*state)->lock());
    }
    auto state = DbState::open();
    ASSERT_TRUE(state);
    auto again = stored_notes(**(*state)->lock());
    ASSERT_EQ(again.size(), 3u);
    // Ids are the telling field: notes seeded a second time would look the same but carry new
    // random ids.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(again[i].id, first[i].id);
}

TEST(WelcomeNotes, OnlyArchivedNotesAreNotAnEmptyTable) {
    IsolatedUser user;
    auto path = db::database_path();
    {
        // open_connection() adds no welcome notes, so the row inserted here is the only one when
        // DbState::open() looks at the table.
        auto conn = db::open_connection(path);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->execute(
            "INSERT INTO notes (id, title, body_enc, color, state, sort_order, created_at, updated_at, archived_at) "
            "VALUES ('a', 't', NULL, 'blue', 'archived', 0, 'x', 'x', 'x')"));
    }
    auto state = DbState::open();
    ASSERT_TRUE(state);
    // If the emptiness check looked at active notes alone, this table would seem empty and the
    // count would be 1 + 3 = 4.
    EXPECT_EQ(count(**(*state)->lock(), "SELECT COUNT(*) FROM notes"), 1);
}

TEST(WelcomeNotes, EmptyingTheTableBringsThemBackAtTheNextStart) {
    IsolatedUser user;
    {
        auto state = DbState::open();
        ASSERT_TRUE(state);
        // Leaves the schema and the settings in place and removes just the rows, which shows that
        // an empty notes table is the whole condition for seeding.
        ASSERT_TRUE((*(*state)->lock())->execute("DELETE FROM notes"));
    }
    auto state = DbState::open();
    ASSERT_TRUE(state);
    EXPECT_EQ(count(**(*state)->lock(), "SELECT COUNT(*) FROM notes"), 3);
}

TEST(WelcomeNotes, ASealingFailureWritesNothing) {
    IsolatedUser user;
    // A key file open to others makes sealing fail.
    auto file = *platform::key_file();
    // Nothing has been sealed yet, so the folder for the key may not exist. The key is put there
    // before the first open, with a mode that lets group and others read it.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << std::string(32, 'k');
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    auto state = DbState::open();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind(), AppError::Kind::Crypto);
    EXPECT_EQ(state.error().to_string(), "Encryption error: The key file " + file.string() +
                                             " could not seal this note: it is open to other users; allow only its "
                                             "owner (chmod 600) and try again.");
    // Opens the same database again without seeding, to see what the failed start left behind: the
    // schema, but no partial set of notes.
    auto conn = db::open_connection(db::database_path());
    ASSERT_TRUE(conn);
    EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM notes"), 0);
    EXPECT_FALSE(conn->in_transaction());
}

// ---- Connection and schema --------------------------------------------------

TEST(OpenConnection, SetsWalAndCreatesTheSchema) {
    IsolatedUser user;
    auto conn = db::open_connection(db::database_path());
    ASSERT_TRUE(conn) << conn.error().to_string();
    // WAL mode is recorded in the database file, whereas synchronous belongs to each connection
    // and has to be set at every open.
    auto mode = conn->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(*mode->step());
    EXPECT_EQ(*mode->column_text(0), "wal");
    EXPECT_EQ(count(*conn, "PRAGMA synchronous"), 1);  // NORMAL
    // The order counts as well as the names: is_locked comes last, where ALTER TABLE ADD COLUMN
    // would put it, so new and migrated tables have the same layout.
    EXPECT_EQ(columns(*conn, "notes"),
              (std::vector<std::string>{"id", "title", "body_enc", "color", "state", "sort_order", "created_at",
                                        "updated_at", "archived_at", "is_locked"}));
    EXPECT_EQ(columns(*conn, "settings"), (std::vector<std::string>{"key", "value"}));
    EXPECT_EQ(columns(*conn, "deleted_note_undo"),
              (std::vector<std::string>{"id", "title", "body_enc", "color", "state", "sort_order", "created_at",
                                        "updated_at", "archived_at", "deleted_at", "is_locked"}));
    EXPECT_EQ(columns(*conn, "vault_meta"),
              (std::vector<std::string>{"id", "pin_salt", "wrapped_dek_pin", "recovery_salt", "wrapped_dek_recovery",
                                        "created_at", "updated_at"}));
    EXPECT_EQ(columns(*conn, "floating_notes"),
              (std::vector<std::string>{"note_id", "x", "y", "width", "height", "on_top", "is_open"}));
    EXPECT_EQ(count(*conn,
                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                    "('idx_notes_state', 'idx_notes_sort')"),
              2);
    // Defaults of the notes table and the one-row rule of vault_meta.
    ASSERT_TRUE(conn->execute("INSERT INTO notes (id, created_at, updated_at) VALUES ('d', 't', 't')"));
    // body_enc IS NULL turns the test for null into an integer, 1 for true, that column_int64()
    // can read.
    auto row = conn->prepare("SELECT title, body_enc IS NULL, color, state, sort_order, is_locked FROM notes");
    ASSERT_TRUE(*row->step());
    EXPECT_EQ(*row->column_text(0), "");
    EXPECT_EQ(*row->column_int64(1), 1);
    EXPECT_EQ(*row->column_text(2), "yellow");
    EXPECT_EQ(*row->column_text(3), "active");
    EXPECT_EQ(*row->column_int64(4), 0);
    EXPECT_EQ(*row->column_int64(5), 0);
    // Seven values for seven columns, so the insert can fail only because of the id 2, not because
    // of their number.
    EXPECT_FALSE(conn->execute("INSERT INTO vault_meta VALUES (2, x'00', x'00', x'00', x'00', 't', 't')"));
    ASSERT_TRUE(conn->execute("INSERT INTO floating_notes (note_id, x, y, width, height) VALUES ('n', 1, 2, 3, 4)"));
    // Packs two flags into one number: on_top 1 and is_open 0 give 1 * 10 + 0 = 10, while the
    // reverse would give 1.
    EXPECT_EQ(count(*conn, "SELECT on_top * 10 + is_open FROM floating_notes"), 10);
}

TEST(OpenConnection, MigratesADatabaseMadeBeforeLockedNotes) {
    IsolatedUser user;
    auto path = db::database_path();
    {
        // Connection::open() is used directly because open_connection() would create the present
        // schema and leave nothing to migrate.
        auto conn = db::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(conn);
        // Keep this as the old layout when the schema changes. Both note tables lack is_locked,
        // vault_meta still has pin_length in the middle, and settings and floating_notes do not
        // exist. Every value in the vault row's key columns is different, so a column shifted
        // during the migration would be noticed.
        ASSERT_TRUE(conn->execute_batch(R"sql(
            CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '', body_enc BLOB,
                color TEXT NOT NULL DEFAULT 'yellow', state TEXT NOT NULL DEFAULT 'active',
                sort_order INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
                archived_at TEXT);
            CREATE TABLE deleted_note_undo (id TEXT PRIMARY KEY, title TEXT NOT NULL, body_enc BLOB,
                color TEXT NOT NULL, state TEXT NOT NULL, sort_order INTEGER NOT NULL, created_at TEXT NOT NULL,
                updated_at TEXT NOT NULL, archived_at TEXT, deleted_at TEXT NOT NULL);
            CREATE TABLE vault_meta (id INTEGER PRIMARY KEY CHECK (id = 1), pin_salt BLOB NOT NULL,
                wrapped_dek_pin BLOB NOT NULL, recovery_salt BLOB NOT NULL, wrapped_dek_recovery BLOB NOT NULL,
                pin_length INTEGER NOT NULL DEFAULT 4, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
            INSERT INTO notes (id, title, body_enc, color, state, sort_order, created_at, updated_at)
                VALUES ('n1', 'kept', x'0102', 'green', 'active', 5, 'c', 'u');
            INSERT INTO deleted_note_undo VALUES ('d1', 'gone', NULL, 'pink', 'archived', 2, 'c', 'u', 'a', 'd');
            INSERT INTO vault_meta VALUES (1, x'11', x'22', x'33', x'44', 6, 'c', 'u');
        )sql"));
    }
    auto state = DbState::open();
    ASSERT_TRUE(state) << state.error().to_string();
    auto& conn = **(*state)->lock();
    EXPECT_EQ(columns(conn, "notes").back(), "is_locked");
    EXPECT_EQ(columns(conn, "deleted_note_undo").back(), "is_locked");
    auto vault = columns(conn, "vault_meta");
    EXPECT_EQ(std::count(vault.begin(), vault.end(), "pin_length"), 0);
    // Existing rows are intact, with is_locked 0, and no welcome note joined them.
    auto notes = stored_notes(conn);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "kept");
    EXPECT_EQ(notes[0].sort_order, 5);
    EXPECT_EQ(notes[0].is_locked, 0);
    // These two bytes are no sealed text, so the migration must carry bodies over as they are,
    // without trying to open them.
    EXPECT_EQ(*notes[0].body_enc, (db::Bytes{1, 2}));
    EXPECT_EQ(count(conn,
                    "SELECT COUNT(*) FROM deleted_note_undo WHERE id = 'd1' AND is_locked = 0 AND "
                    "deleted_at = 'd' AND title = 'gone'"),
              1);
    EXPECT_EQ(count(conn,
                    "SELECT COUNT(*) FROM vault_meta WHERE pin_salt = x'11' AND wrapped_dek_pin = x'22' AND "
                    "recovery_salt = x'33' AND wrapped_dek_recovery = x'44' AND created_at = 'c' AND "
                    "updated_at = 'u'"),
              1);
}

TEST(OpenConnection, APathWithNulOrAnUnopenableFileFails) {
    IsolatedUser user;
    // The explicit length 3 keeps the NUL inside the string. SQLite takes a C string and would
    // stop at "a", opening a different file, so such a path is refused beforehand.
    auto nul = db::open_connection(std::filesystem::path(std::string("a\0b", 3)));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind, db::DbError::Kind::InvalidPath);
    auto folder = db::open_connection(user.data.path());  // a folder, not a file
    ASSERT_FALSE(folder);
    EXPECT_EQ(AppError(std::move(folder).error()).kind(), AppError::Kind::Database);
}

TEST(DbStateLock, APoisonedStateReportsLockPoisoned) {
    IsolatedUser user;
    auto state = DbState::open();
    ASSERT_TRUE(state);
    (*state)->guarded().poison();
    // A poisoned lock() reports failure, yet its error still holds the guard;
    // lock_poisoned_error() consumes that and leaves the plain AppError.
    auto locked = (*state)->lock();
    ASSERT_FALSE(locked);
    EXPECT_EQ(lock_poisoned_error(std::move(locked).error()).to_string(), "Database lock poisoned");
}

}  // namespace
}  // namespace quillery
