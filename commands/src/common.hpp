#pragma once
// Small pieces the command bodies share.
#include <chrono>
#include <optional>

#include "quillery/commands/context.hpp"
#include "quillery/commands/events.hpp"
#include "quillery/commands/notes.hpp"

namespace quillery::commands::detail {

using Clock = std::chrono::steady_clock;

inline void record_since(CommandContext& ctx, OpKind kind, Clock::time_point start) {
    record_operation(ctx.diagnostics, kind, Clock::now() - start);
}

// A copy of the data key while the vault is unlocked; it zeroes itself when
// the command lets it go.
inline AppResult<std::optional<crypto::SecretKey>> copy_data_key(VaultState& vault) {
    auto session = vault.lock();
    if (!session) return fail(lock_poisoned_error(std::move(session).error()));
    if (const auto* key = (*session)->data_key()) return std::optional<crypto::SecretKey>(key->clone());
    return std::optional<crypto::SecretKey>();
}

// The family of changes by id: the store call, then timing, window and events.
template <class StoreCall>
AppResult<bool> change_by_id(CommandContext& ctx, const std::string& id, StoreCall call, std::string_view event,
                             bool close_window) {
    auto start = Clock::now();
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    auto changed = call(**conn, id);
    if (!changed) return changed;
    record_since(ctx, OpKind::NoteWrite, start);
    if (close_window) close_note_window(ctx.app, id);
    events::emit(ctx.app, event, events::quote(id));
    events::emit(ctx.app, events::kNotesChanged);
    return changed;
}

}  // namespace quillery::commands::detail
