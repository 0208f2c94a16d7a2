/*
 * Handles what happens to notes after everyday use: deletion with undo, purging the archive,
 * compacting the database and reporting its size. Deletion moves a note into a separate undo table
 * inside a transaction; from there it can be restored or discarded for good. The storage figures
 * are best effort, since a count or file size that can't be read becomes zero instead of an error.
 */
#include "quillery/store/housekeeping.hpp"

#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "quillery/store/database.hpp"
#include "quillery/store/note.hpp"
#include "quillery/store/notes_write.hpp"
#include "quillery/store/time.hpp"
#include "quillery/store/unicode.hpp"

namespace quillery {

std::string storage_stats_to_json(const StorageStats& stats) {
    // ordered_json writes keys in the order they are inserted here, where the plain json type
    // would sort them.
    nlohmann::ordered_json j;
    j["active_notes_count"] = stats.active_notes_count;
    j["archived_notes_count"] = stats.archived_notes_count;
    j["db_path"] = stats.db_path;
    j["db_size_bytes"] = stats.db_size_bytes;
    j["wal_size_bytes"] = stats.wal_size_bytes;
    j["shm_size_bytes"] = stats.shm_size_bytes;
    j["encryption_type"] = stats.encryption_type;
    return dump_compact(j);
}

namespace db {

namespace {

std::uint64_t count_or_zero(Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return 0;
    auto row = stmt->step();
    if (!row || !*row) return 0;
    auto n = stmt->column_int64(0);
    // A negative result is turned into zero before the cast, which would otherwise make it a huge
    // unsigned number.
    return n && *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
}

std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
    // The error_code overload reports failure without throwing. A missing side file is an ordinary
    // case and counts as zero bytes.
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Comparing with the room left above a avoids doing the addition that might wrap.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The path as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    while (auto fault = unicode::validate_utf8(bytes)) {
        out.append(bytes.substr(0, fault->valid_up_to));
        out.append("\xEF\xBF\xBD");
        // Skips the valid part and the bad sequence. A fault without a length takes everything
        // that remains. For the bytes 61 FF 62, with a fault at 1 of length 1, the output is "a",
        // U+FFFD, and then "b" from the last append.
        bytes.remove_prefix(fault->valid_up_to + fault->length.value_or(bytes.size() - fault->valid_up_to));
    }
    out.append(bytes);
    return out;
}

}  // namespace

AppResult<bool> delete_note_with_undo(Connection& conn, std::string_view id) {
    if (auto r = validate_note_id(id); !r) return fail(std::move(r).error());
    // The copy and both deletes are committed together, so a note can't vanish from the notes
    // table without its undo row being saved.
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(AppError(std::move(tx).error()));
    std::string now = timefmt::now_rfc3339();
    // The undo table holds one row per id. If an older undo row is still there, the conflict
    // clause overwrites it in full, so undo brings back the latest deletion.
    auto copied = conn.execute(
        "INSERT INTO deleted_note_undo (id, title, body_enc, color, state, sort_order, created_at, updated_at, "
        "archived_at, deleted_at, is_locked) "
        "SELECT id, title, body_enc, color, state, sort_order, created_at, updated_at, archived_at, ?2, is_locked "
        "FROM notes WHERE id = ?1 "
        "ON CONFLICT(id) DO UPDATE SET title = excluded.title, body_enc = excluded.body_enc, "
        "color = excluded.color, state = excluded.state, sort_order = excluded.sort_order, "
        "created_at = excluded.created_at, updated_at = excluded.updated_at, archived_at = excluded.archived_at, "
        "deleted_at = excluded.deleted_at, is_locked = excluded.is_locked",
        id, now);
    if (!copied) return fail(AppError(std::move(copied).error()));
    // Nothing copied means there is no note with this id. The empty transaction is still ended
    // with a commit, and false tells the caller that nothing was deleted.
    if (*copied == 0) {
        if (auto r = tx->commit(); !r) return fail(AppError(std::move(r).error()));
        return false;
    }
    if (auto r = conn.execute("DELETE FROM notes WHERE id = ?1", id); !r) return fail(AppError(std::move(r).error()));
    // The window row is not saved in the undo table, so restoring the note does not bring back its
    // floating position.
    if (auto r = conn.execute("DELETE FROM floating_notes WHERE note_id = ?1", id); !r) {
        return fail(AppError(std::move(r).error()));
    }
    if (auto r = tx->commit(); !r) return fail(AppError(std::move(r).error()));
    return true;
}

AppResult<bool> restore_deleted_note(Connection& conn, std::string_view id) {
    if (auto r = validate_note_id(id); !r) return fail(std::move(r).error());
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(AppError(std::move(tx).error()));
    // The saved columns go back unchanged, including timestamps and sort order; deleted_at has no
    // place in the notes table and is left behind. With no conflict clause, a constraint clash is
    // returned as an error before the undo row is removed.
    auto inserted = conn.execute(
        "INSERT INTO notes (id, title, body_enc, color, state, sort_order, created_at, updated_at, archived_at, "
        "is_locked) "
        "SELECT id, title, body_enc, color, state, sort_order, created_at, updated_at, archived_at, is_locked "
        "FROM deleted_note_undo WHERE id = ?1",
        id);
    if (!inserted) return fail(AppError(std::move(inserted).error()));
    // The undo row goes only once its copy is in place. With no undo row the function commits
    // nothing and returns false.
    if (*inserted > 0) {
        if (auto r = conn.execute("DELETE FROM deleted_note_undo WHERE id = ?1", id); !r) {
            return fail(AppError(std::move(r).error()));
        }
    }
    if (auto r = tx->commit(); !r) return fail(AppError(std::move(r).error()));
    return *inserted > 0;
}

AppResult<bool> discard_deleted_note(Connection& conn, std::string_view id) {
    if (auto r = validate_note_id(id); !r) return fail(std::move(r).error());
    auto deleted = conn.execute("DELETE FROM deleted_note_undo WHERE id = ?1", id);
    if (!deleted) return fail(AppError(std::move(deleted).error()));
    // False means there was nothing to discard, which is not an error.
    return *deleted > 0;
}

AppResult<std::uint64_t> purge_archived_notes(Connection& conn) {
    // Must run before the notes are deleted, because the subquery finds the window rows through
    // notes that are still archived.
    if (auto r =
            conn.execute("DELETE FROM floating_notes WHERE note_id IN (SELECT id FROM notes WHERE state = 'archived')");
        !r) {
        return fail(AppError(std::move(r).error()));
    }
    auto deleted = conn.execute("DELETE FROM notes WHERE state = 'archived'");
    if (!deleted) return fail(AppError(std::move(deleted).error()));
    // Counts the deleted notes, not the window rows removed above.
    return static_cast<std::uint64_t>(*deleted);
}

AppResult<void> compact_storage(Connection& conn) {
    // SQLite refuses VACUUM inside a transaction, so the caller must not have one open on this
    // connection.
    if (auto r = conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE); VACUUM;"); !r) {
        return fail(AppError(std::move(r).error()));
    }
    return {};
}

StorageStats get_storage_stats(Connection& conn) {
    StorageStats stats;
    stats.active_notes_count = count_or_zero(conn, "SELECT COUNT(*) FROM notes WHERE state = 'active'");
    stats.archived_notes_count = count_or_zero(conn, "SELECT COUNT(*) FROM notes WHERE state = 'archived'");
    std::filesystem::path path = database_path();
    std::uint64_t db = file_size_or_zero(path);
    // SQLite names its write-ahead log and shared memory files by adding these suffixes to the
    // full database file name.
    stats.wal_size_bytes = file_size_or_zero(path.string() + "-wal");
    stats.shm_size_bytes = file_size_or_zero(path.string() + "-shm");
    // The reported database size includes both side files: 4096 + 8192 + 32768 bytes give 45056.
    // Adding the WAL and shm figures to it again would count them twice.
    stats.db_size_bytes = saturating_add(saturating_add(db, stats.wal_size_bytes), stats.shm_size_bytes);
    // A file name may hold bytes that are not UTF-8, which the JSON writer would reject by
    // default.
    stats.db_path = lossy_utf8(path.string());
    stats.encryption_type = std::string(kEncryptionType);
    return stats;
}

}  // namespace db
}  // namespace quillery
