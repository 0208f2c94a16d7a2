#include "quillery/store/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "quillery/platform/folders.hpp"
#include "quillery/store/crypto.hpp"
#include "quillery/store/sealing_key.hpp"
#include "quillery/store/time.hpp"
#include "quillery/store/uuid.hpp"

namespace quillery {
namespace db {

std::filesystem::path data_folder() {
    std::filesystem::path base;
    if (const char* dir = std::getenv("QUILLERY_DATA_DIR")) {
        base = dir;  // taken as it is, also empty (the working directory) or relative
    } else if (auto local = platform::local_app_data_folder()) {
        base = *local;
    } else {
        base = ".";
    }
    return base / "Quillery";
}

namespace {

// A folder or file of ours left open to others (by an older version, or a
// wide umask) is narrowed to its owner; anything else is left alone.
void narrow_to_owner(const std::filesystem::path& path, mode_t mode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
    if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), mode);
}

// The data folder is as private as the local application-data folder it
// stands for: titles of locked notes are stored in the clear. Missing folders
// on the way are made 0700 too, as the XDG rules ask.
void make_private_folder(const std::filesystem::path& folder) {
    std::filesystem::path step;
    for (const auto& part : folder) {
        step /= part;
        if (step == step.root_path()) continue;
        ::mkdir(step.c_str(), 0700);  // an existing folder is kept as it is
    }
    narrow_to_owner(folder, 0700);
}

// The database and its companions are private to the user. SQLite gives the
// "-wal" and "-shm" files the mode of the database file, so creating that one
// 0600 is enough for new databases; older ones are narrowed.
void make_private_database(const std::filesystem::path& path) {
    const std::string text = path.string();
    if (text.empty() || text == ":memory:" || text.starts_with("file:")) return;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);  // an empty file is an empty database
        return;
    }
    if (errno != EEXIST) return;  // SQLite reports what is wrong
    for (const char* suffix : {"", "-wal", "-shm"}) narrow_to_owner(text + suffix, 0600);
}

}  // namespace

std::filesystem::path database_path() {
    std::filesystem::path folder = data_folder();
    make_private_folder(folder);
    return folder / "quillery.db";
}

const std::string_view kSchemaSql = R"sql(PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS notes (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL DEFAULT '',
    body_enc BLOB,
    color TEXT NOT NULL DEFAULT 'yellow',
    state TEXT NOT NULL DEFAULT 'active',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    archived_at TEXT,
    is_locked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS deleted_note_undo (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    body_enc BLOB,
    color TEXT NOT NULL,
    state TEXT NOT NULL,
    sort_order INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    archived_at TEXT,
    deleted_at TEXT NOT NULL,
    is_locked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS vault_meta (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    pin_salt BLOB NOT NULL,
    wrapped_dek_pin BLOB NOT NULL,
    recovery_salt BLOB NOT NULL,
    wrapped_dek_recovery BLOB NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS floating_notes (
    note_id TEXT PRIMARY KEY,
    x INTEGER NOT NULL,
    y INTEGER NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    on_top INTEGER NOT NULL DEFAULT 1,
    is_open INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_notes_state ON notes(state);
CREATE INDEX IF NOT EXISTS idx_notes_sort ON notes(sort_order);
CREATE INDEX IF NOT EXISTS idx_notes_state_sort ON notes(state, sort_order);
)sql";

namespace {

struct Migration {
    std::string_view probe;
    bool change_when_found;  // run the change when the probe finds a row (else when it finds none)
    std::string_view change;
};

constexpr Migration kMigrations[] = {
    {"SELECT 1 FROM pragma_table_info('notes') WHERE name = 'is_locked'", false,
     "ALTER TABLE notes ADD COLUMN is_locked INTEGER NOT NULL DEFAULT 0"},
    {"SELECT 1 FROM pragma_table_info('deleted_note_undo') WHERE name = 'is_locked'", false,
     "ALTER TABLE deleted_note_undo ADD COLUMN is_locked INTEGER NOT NULL DEFAULT 0"},
    {"SELECT 1 FROM pragma_table_info('vault_meta') WHERE name = 'pin_length'", true,
     "ALTER TABLE vault_meta DROP COLUMN pin_length"},
};

DbResult<void> run_migrations(Connection& conn) {
    for (const auto& m : kMigrations) {
        auto probe = conn.prepare(m.probe);
        if (!probe) return fail(std::move(probe).error());
        auto found = probe->step();
        if (!found) return fail(std::move(found).error());
        if (*found != m.change_when_found) continue;
        if (auto r = conn.execute_batch(std::string(m.change)); !r) return r;
    }
    return {};
}

struct WelcomeNote {
    std::string_view title;
    std::string_view color;
    std::int64_t sort_order;
    std::string_view body;
};

constexpr WelcomeNote kWelcomeNotes[] = {
    {"Welcome to Quillery! \xF0\x9F\x93\x8C", "yellow", 0,
     "Quillery lives on the edge of your screen.\n"
     "\n"
     "\xE2\x80\xA2 Move cursor to screen edge to fan out notes\n"
     "\xE2\x80\xA2 Click any card to edit in place\n"
     "\xE2\x80\xA2 Notes auto-save immediately\n"
     "\xE2\x80\xA2 Data is encrypted at rest with your own key file."},
    {"Keyboard Shortcuts \xE2\x9A\xA1", "pink", 1,
     "\xE2\x80\xA2 Super+Alt+N: Create new note\n"
     "\xE2\x80\xA2 Super+Alt+A: Open All Notes manager\n"
     "\xE2\x80\xA2 Esc: Close active note\n"
     "\xE2\x80\xA2 Click color dots to change themes\n"
     "\xE2\x80\xA2 Archive notes to keep edge clean."},
    {"Ideas & Checklist \xF0\x9F\x92\xA1", "blue", 2,
     "[ ] Review project roadmap\n"
     "[ ] Look over the new layout sketches\n"
     "[ ] Fast, lightweight, zero memory footprint\n"
     "[ ] Offline-first and private."},
};

Result<void, AppError> insert_welcome_notes(Connection& conn) {
    if (auto r = ensure_sealing_key(conn); !r) return fail(std::move(r).error());
    const std::string now = timefmt::now_rfc3339();
    auto tx = db::Transaction::begin(conn);
    if (!tx) return fail(AppError(std::move(tx).error()));
    auto insert = conn.prepare(
        "INSERT INTO notes (id, title, body_enc, color, state, sort_order, created_at, updated_at, is_locked) "
        "VALUES (?1, ?2, ?3, ?4, 'active', ?5, ?6, ?7, 0)");
    if (!insert) return fail(AppError(std::move(insert).error()));
    for (const auto& note : kWelcomeNotes) {
        auto sealed = crypto::seal_plain_body(note.body);
        if (!sealed) return fail(AppError(std::move(sealed).error()));
        insert->reset();
        if (auto r = insert->bind_all(uuid::new_v4(), note.title, *sealed, note.color, note.sort_order, now, now); !r) {
            return fail(AppError(std::move(r).error()));
        }
        if (auto r = insert->run(); !r) return fail(AppError(std::move(r).error()));
    }
    // Finalise before COMMIT so nothing keeps the transaction busy.
    { db::Statement done = std::move(*insert); }
    if (auto r = tx->commit(); !r) return fail(AppError(std::move(r).error()));
    return {};
}

}  // namespace

DbResult<Connection> open_connection(const std::filesystem::path& path) {
    make_private_database(path);
    auto conn =
        Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!conn) return conn;
    sqlite3_busy_timeout(conn->handle(), 5000);
    if (auto r = conn->execute_batch(std::string(kSchemaSql)); !r) return fail(std::move(r).error());
    if (auto r = run_migrations(*conn); !r) return fail(std::move(r).error());
    // Room for up to 256 MiB of pages (50,000 notes of 1 KiB take about 60),
    // so that listing every note reads the file once rather than on each
    // listing. Pages are held only once they have been read.
    if (auto r = conn->execute_batch("PRAGMA cache_size = -262144"); !r) return fail(std::move(r).error());
    return conn;
}

Result<bool, AppError> ensure_welcome_notes(Connection& conn) {
    auto count = conn.prepare("SELECT COUNT(*) FROM notes");
    if (!count) return fail(AppError(std::move(count).error()));
    std::int64_t notes = 0;
    // A failure while counting counts as an empty table.
    if (auto row = count->step(); row && *row) notes = count->column_int64(0).value_or(0);
    { db::Statement done = std::move(*count); }
    if (notes != 0) return false;
    if (auto r = insert_welcome_notes(conn); !r) return fail(std::move(r).error());
    return true;
}

}  // namespace db

Result<std::unique_ptr<DbState>, AppError> DbState::open() { return open_at(db::database_path()); }

Result<std::unique_ptr<DbState>, AppError> DbState::open_at(const std::filesystem::path& path) {
    auto conn = db::open_connection(path);
    if (!conn) return fail(AppError(std::move(conn).error()));
    if (auto r = db::ensure_welcome_notes(*conn); !r) return fail(std::move(r).error());
    return std::make_unique<DbState>(std::move(*conn));
}

}  // namespace quillery
