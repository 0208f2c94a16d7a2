/*
 * Covers deletion with undo, backup and restore of notes, and upkeep of the store. Each command
 * holds the database lock from its first store call to its last and records the time under an
 * operation kind. Export applies the access rules of resolve_note_access and adds a check of its
 * own for locked notes, while import hands the store the data key if there is one. Commands that
 * alter the visible notes emit kNotesChanged after the store has succeeded.
 */
#include "quillery/commands/storage.hpp"

#include "common.hpp"
#include "quillery/commands/events.hpp"
#include "quillery/commands/notes.hpp"
#include "quillery/store/notes_read.hpp"
#include "quillery/store/vault.hpp"

namespace quillery::commands {

using detail::change_by_id;
using detail::Clock;
using detail::copy_data_key;
using detail::record_since;

// Pages get the same kNoteDeleted event as for a plain deletion; only the store call differs, and
// restore_deleted_note is its counterpart.
AppResult<bool> delete_note_with_undo(CommandContext& ctx, const std::string& id) {
    return change_by_id(
        ctx, id, [](db::Connection& c, const std::string& i) { return db::delete_note_with_undo(c, i); },
        events::kNoteDeleted, true);
}

AppResult<bool> restore_deleted_note(CommandContext& ctx, const std::string& id) {
    return change_by_id(
        ctx, id, [](db::Connection& c, const std::string& i) { return db::restore_deleted_note(c, i); },
        events::kNoteRestored, false);
}

// Doesn't go through change_by_id: no event is sent and no window closed, and the time is recorded
// only on success.
AppResult<bool> discard_deleted_note(CommandContext& ctx, const std::string& id) {
    auto start = Clock::now();
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    auto dropped = db::discard_deleted_note(**conn, id);
    if (dropped) record_since(ctx, OpKind::NoteWrite, start);
    return dropped;
}

AppResult<std::string> export_notes(CommandContext& ctx) {
    auto start = Clock::now();
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    auto access = resolve_note_access(**conn, ctx.vault);
    if (!access) return fail(std::move(access).error());
    // Blanked notes would make a useless backup, so hidden content refuses the export instead of
    // thinning it out.
    if (access->hide_content) return fail(AppError::vault_locked());
    if (!access->data_key) {
        // A backup never leaves locked notes sealed or out.
        auto locked = db::has_locked_notes(**conn);
        if (!locked) return fail(std::move(locked).error());
        // With the dock lock off and the vault locked, hide_content is not set; a single locked
        // note is then enough to refuse, while a store without any exports normally.
        if (*locked) return fail(AppError::vault_locked());
    }
    auto text = db::export_notes(**conn, access->key());
    // Runs whether or not the export worked, so a failure doesn't leave the listing memory in use
    // either.
    db::release_listing_memory(**conn);
    record_since(ctx, OpKind::Backup, start);
    return text;
}

// A missing mode means merge. While the vault is locked the store gets a null key and decides
// itself what it can take in.
AppResult<ImportResult> import_notes(CommandContext& ctx, const std::string& json_data,
                                     const std::optional<ImportMode>& mode) {
    auto start = Clock::now();
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    auto key = copy_data_key(ctx.vault);
    if (!key) return fail(std::move(key).error());
    auto result = db::import_notes(**conn, json_data, mode.value_or(ImportMode::Merge), *key ? &**key : nullptr);
    // Comes before the error check so that a failed import gives its memory back too.
    db::release_listing_memory(**conn);
    if (!result) return result;
    record_since(ctx, OpKind::Backup, start);
    events::emit(ctx.app, events::kNotesChanged);
    return result;
}

AppResult<std::uint64_t> purge_archived_notes(CommandContext& ctx) {
    auto start = Clock::now();
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    auto count = db::purge_archived_notes(**conn);
    if (!count) return count;
    record_since(ctx, OpKind::NoteWrite, start);
    // Sent on every success, also when the count is 0.
    events::emit(ctx.app, events::kNotesChanged);
    return count;
}

AppResult<void> compact_storage(CommandContext& ctx) {
    auto start = Clock::now();
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    auto done = db::compact_storage(**conn);
    // Timed whether it succeeds or fails, under the same kind as get_storage_stats.
    record_since(ctx, OpKind::StorageStats, start);
    return done;
}

AppResult<StorageStats> get_storage_stats(CommandContext& ctx) {
    auto start = Clock::now();
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    StorageStats stats = db::get_storage_stats(**conn);
    record_since(ctx, OpKind::StorageStats, start);
    return stats;
}

}  // namespace quillery::commands
