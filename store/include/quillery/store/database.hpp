#pragma once
// Where the database lives, the one connection to it, its schema and
// migrations, and DbState, which owns the connection behind a lock.
#include <filesystem>
#include <memory>
#include <string_view>

#include "quillery/store/errors.hpp"
#include "quillery/store/guarded.hpp"
#include "quillery/store/sqlite.hpp"

namespace quillery {
namespace db {

// $QUILLERY_DATA_DIR whenever the variable exists (also empty or relative:
// empty means the working directory), else the local application-data folder,
// else "."; joined with "Quillery".
std::filesystem::path data_folder();
// data_folder()/quillery.db. Creates the data folder and its parents; a
// failure to create them is ignored.
std::filesystem::path database_path();

// The schema batch: WAL, synchronous NORMAL, the five tables and the indexes.
// idx_notes_state_sort finds the smallest active sort order without a scan,
// so creating a note costs the same with 50,000 notes as with 1,000.
extern const std::string_view kSchemaSql;

// Opens read-write (created when missing, URI names, no SQLite mutex, busy
// wait 5,000 ms), runs the schema batch and the three migrations.
DbResult<Connection> open_connection(const std::filesystem::path& path);

// Writes the three welcome notes in one transaction when the notes table has
// no row at all. Gives whether it wrote them.
Result<bool, AppError> ensure_welcome_notes(Connection& conn);

}  // namespace db

// The one database connection, behind a lock whose holder failing poisons it.
class DbState {
public:
    explicit DbState(db::Connection conn) : conn_(std::move(conn)) {}

    // Locates, opens and migrates the database and writes the welcome notes
    // into an empty notes table.
    static Result<std::unique_ptr<DbState>, AppError> open();
    // The same at a given database file.
    static Result<std::unique_ptr<DbState>, AppError> open_at(const std::filesystem::path& path);

    LockResult<db::Connection> lock() { return conn_.lock(); }
    Guarded<db::Connection>& guarded() { return conn_; }

private:
    Guarded<db::Connection> conn_;
};

}  // namespace quillery
