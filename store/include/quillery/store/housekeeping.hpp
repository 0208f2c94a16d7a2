#pragma once
// Deletion with undo, purging archived notes, compaction and storage
// statistics.
#include <cstdint>
#include <string>
#include <string_view>

#include "quillery/store/errors.hpp"
#include "quillery/store/sqlite.hpp"

namespace quillery {

struct StorageStats {
    std::uint64_t active_notes_count = 0;
    std::uint64_t archived_notes_count = 0;
    std::string db_path;
    std::uint64_t db_size_bytes = 0;  // database, -wal and -shm together
    std::uint64_t wal_size_bytes = 0;
    std::uint64_t shm_size_bytes = 0;
    std::string encryption_type;

    bool operator==(const StorageStats&) const = default;
};

inline constexpr std::string_view kEncryptionType = "Windows DPAPI (AES-GCM Protected)";

// Compact JSON, keys in field order.
std::string storage_stats_to_json(const StorageStats& stats);

namespace db {

// Moves the note, sealed bytes and all, into the undo table (replacing an
// older undo row of the same id) and deletes it with its floating-window
// record, in one transaction. False when no note has the id.
AppResult<bool> delete_note_with_undo(Connection& conn, std::string_view id);
// Puts the undo row back as the note it was. False when there is none; a note
// with the same id in the way fails and keeps the undo row.
AppResult<bool> restore_deleted_note(Connection& conn, std::string_view id);
// Drops the undo row; gives whether there was one.
AppResult<bool> discard_deleted_note(Connection& conn, std::string_view id);
// Deletes every archived note and their floating-window records; gives the
// number of notes deleted.
AppResult<std::uint64_t> purge_archived_notes(Connection& conn);
// Checkpoints the write-ahead log (TRUNCATE) and rebuilds the database.
AppResult<void> compact_storage(Connection& conn);
// Counts and file sizes; anything that cannot be read counts as 0.
StorageStats get_storage_stats(Connection& conn);

}  // namespace db
}  // namespace quillery
