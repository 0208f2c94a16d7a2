/*
 * Takes a note id for deleting with undo, for restoring and for discarding, so a page must keep
 * the id between those calls; the other bodies act on the store as a whole, and failures come back
 * in the AppResult.
 */
#pragma once
// Deletion with undo, backup export and import, purging and compaction.
#include <cstdint>
#include <optional>
#include <string>

#include "quillery/commands/context.hpp"
#include "quillery/store/backup.hpp"
#include "quillery/store/housekeeping.hpp"

namespace quillery::commands {

AppResult<bool> delete_note_with_undo(CommandContext& ctx, const std::string& id);
AppResult<bool> restore_deleted_note(CommandContext& ctx, const std::string& id);
AppResult<bool> discard_deleted_note(CommandContext& ctx, const std::string& id);
AppResult<std::string> export_notes(CommandContext& ctx);
// An empty mode means the page sent none or null; one that cannot be read is refused while
// binding.
AppResult<ImportResult> import_notes(CommandContext& ctx, const std::string& json_data,
                                     const std::optional<ImportMode>& mode);
AppResult<std::uint64_t> purge_archived_notes(CommandContext& ctx);
AppResult<void> compact_storage(CommandContext& ctx);
AppResult<StorageStats> get_storage_stats(CommandContext& ctx);

}  // namespace quillery::commands
