/*
 * Keeps the vault's one database row and, separately, the unlocked state of a running session. The
 * database half loads and saves that row, and removes the vault by resealing each locked body
 * plainly before the row is deleted, all in one transaction. The session half holds the key
 * together with the labels that keep it in use: while a label holds the vault, the idle time is
 * unset and cannot expire. Locking by any route clears the key, holds, handoffs and idle time
 * together.
 */
#include "quillery/store/vault.hpp"

#include <array>
#include <vector>

#include "note_rows.hpp"
#include "quillery/platform/data_protection.hpp"
#include "quillery/store/crypto.hpp"
#include "quillery/store/sealing_key.hpp"

namespace quillery {

namespace db {

// A missing row is a success with an empty optional; a failure means the row could not be read.
AppResult<std::optional<VaultMeta>> load_vault_meta(Connection& conn) {
    auto stmt = conn.prepare(
        "SELECT pin_salt, wrapped_dek_pin, recovery_salt, wrapped_dek_recovery, created_at, updated_at "
        "FROM vault_meta WHERE id = 1");
    if (!stmt) return fail(AppError(std::move(stmt).error()));
    auto row = stmt->step();
    if (!row) return fail(AppError(std::move(row).error()));
    if (!*row) return std::optional<VaultMeta>();
    VaultMeta meta;
    // The order here must follow the first four columns of the SELECT, since the loop pairs them
    // by index.
    std::array<Bytes*, 4> blobs = {&meta.pin_salt, &meta.wrapped_dek_pin, &meta.recovery_salt,
                                   &meta.wrapped_dek_recovery};
    for (int col = 0; col < 4; ++col) {
        auto blob = stmt->column_blob(col);
        if (!blob) return fail(AppError(std::move(blob).error()));
        // A NULL in one of these columns is reported as a wrong column type, not loaded as an
        // empty blob.
        if (!*blob) return fail(AppError(stmt->invalid_column_type(col)));
        *blobs[col] = std::move(**blob);
    }
    auto created = stmt->column_text(4);
    if (!created) return fail(AppError(std::move(created).error()));
    meta.created_at = std::move(*created);
    auto updated = stmt->column_text(5);
    if (!updated) return fail(AppError(std::move(updated).error()));
    meta.updated_at = std::move(*updated);
    return std::optional<VaultMeta>(std::move(meta));
}

// The id is fixed at 1, so a second save updates the same row. created_at is left out of the
// update list, which keeps the time of the first save whatever meta carries.
AppResult<void> save_vault_meta(Connection& conn, const VaultMeta& meta) {
    auto saved = conn.execute(
        "INSERT INTO vault_meta (id, pin_salt, wrapped_dek_pin, recovery_salt, wrapped_dek_recovery, created_at, "
        "updated_at) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT(id) DO UPDATE SET pin_salt = excluded.pin_salt, wrapped_dek_pin = excluded.wrapped_dek_pin, "
        "recovery_salt = excluded.recovery_salt, wrapped_dek_recovery = excluded.wrapped_dek_recovery, "
        "updated_at = excluded.updated_at",
        meta.pin_salt, meta.wrapped_dek_pin, meta.recovery_salt, meta.wrapped_dek_recovery, meta.created_at,
        meta.updated_at);
    if (!saved) return fail(AppError(std::move(saved).error()));
    return {};
}

namespace {

// The answer is whether the first step found a row; its columns are not read.
AppResult<bool> yields_row(Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(AppError(std::move(stmt).error()));
    auto row = stmt->step();
    if (!row) return fail(AppError(std::move(row).error()));
    return *row;
}

struct LockedRow {
    std::string id;
    std::string text;
};

// Opens every locked body of the table before anything is written, then
// writes each back plainly sealed.
AppResult<std::uint64_t> unlock_table(Connection& conn, std::string_view table, const crypto::SecretKey& key) {
    // The texts of all locked rows are held in memory between the two passes, so one body that
    // fails to open ends the call with the table untouched.
    std::vector<LockedRow> rows;
    {
        // The inner scope ends this statement before the UPDATE runs on the same table.
        auto stmt = conn.prepare("SELECT id, body_enc FROM " + std::string(table) + " WHERE is_locked = 1");
        if (!stmt) return fail(AppError(std::move(stmt).error()));
        auto read = detail::each_row(*stmt, [&]() -> AppResult<void> {
            auto id = stmt->column_text(0);
            if (!id) return fail(AppError(std::move(id).error()));
            auto body = stmt->column_blob(1);
            if (!body) return fail(AppError(std::move(body).error()));
            auto text = detail::open_locked_body(key, detail::view(*body));
            if (!text) return fail(note_decryption_error(*id, std::move(text).error()));
            rows.push_back({std::move(*id), std::move(*text)});
            return {};
        });
        if (!read) return fail(std::move(read).error());
    }
    auto update = conn.prepare("UPDATE " + std::string(table) + " SET body_enc = ?1, is_locked = 0 WHERE id = ?2");
    if (!update) return fail(AppError(std::move(update).error()));
    std::uint64_t count = 0;
    for (const LockedRow& row : rows) {
        auto sealed = crypto::seal_plain_body(row.text);
        if (!sealed) return fail(AppError(std::move(sealed).error()));
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // comes before each bind.
        update->reset();
        if (auto r = update->bind_all(*sealed, row.id); !r) return fail(AppError(std::move(r).error()));
        if (auto r = update->run(); !r) return fail(AppError(std::move(r).error()));
        ++count;
    }
    return count;
}

}  // namespace

AppResult<bool> vault_exists(Connection& conn) { return yields_row(conn, "SELECT 1 FROM vault_meta WHERE id = 1"); }

AppResult<bool> has_locked_notes(Connection& conn) {
    return yields_row(conn, "SELECT 1 FROM notes WHERE is_locked = 1 LIMIT 1");
}

// Gives the number of bodies resealed over both tables: 5 notes and 2 undo rows give 7. Every
// failure returns before the commit.
AppResult<std::uint64_t> remove_vault(Connection& conn, const crypto::SecretKey& data_key) {
    if (auto r = ensure_sealing_key(conn); !r) return fail(std::move(r).error());
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(AppError(std::move(tx).error()));
    std::uint64_t count = 0;
    platform::KeyHold hold;
    // A row left locked in either table would still need the data key after the vault row is gone,
    // so the undo rows are converted too.
    for (std::string_view table : {"notes", "deleted_note_undo"}) {
        auto n = unlock_table(conn, table, data_key);
        if (!n) return fail(std::move(n).error());
        count += *n;
    }
    if (auto r = conn.execute("DELETE FROM vault_meta WHERE id = 1"); !r) return fail(AppError(std::move(r).error()));
    if (auto r = tx->commit(); !r) return fail(AppError(std::move(r).error()));
    return count;
}

}  // namespace db

// Also works on a session that is already unlocked: the key is replaced and existing holds stay,
// so the idle time starts only when there are none.
void VaultSessionState::unlock(crypto::SecretKey key, Clock::time_point now) {
    key_.wipe();
    key_ = std::move(key);
    unlocked_ = true;
    if (holds_.empty())
        idle_since_ = now;
    else
        idle_since_.reset();
}

// Labels do not survive a lock; after the next unlock they must be granted or set again.
void VaultSessionState::lock() {
    key_.wipe();
    unlocked_ = false;
    holds_.clear();
    handoffs_.clear();
    idle_since_.reset();
}

bool VaultSessionState::expire_if_idle(Clock::duration timeout, Clock::time_point now) {
    // An idle time equal to the timeout already expires: with five minutes, a vault idle since
    // 12:00:00 locks at 12:05:00.
    if (!unlocked_ || !holds_.empty() || !idle_since_ || now - *idle_since_ < timeout) return false;
    lock();
    return true;
}

bool VaultSessionState::grant_handoff(std::string_view label) {
    if (!unlocked_) return false;
    // The hold counts from the grant on, so the vault cannot go idle before the label's owner
    // calls set_hold.
    holds_.emplace(label);
    handoffs_.emplace(label);
    idle_since_.reset();
    return true;
}

// Uses up the handoff but leaves the hold that came with it, which ends through set_hold or a
// lock.
bool VaultSessionState::take_handoff(std::string_view label) {
    auto it = handoffs_.find(label);
    if (it == handoffs_.end()) return false;
    handoffs_.erase(it);
    return true;
}

// Gives true only when this call locked the vault. With holds a and b, releasing a gives false;
// releasing b then locks and gives true.
bool VaultSessionState::set_hold(std::string_view label, bool hold) {
    if (!unlocked_) return false;
    if (hold) {
        holds_.emplace(label);
        idle_since_.reset();
        return false;
    }
    // A release also withdraws a handoff that was granted but not yet taken.
    if (auto it = handoffs_.find(label); it != handoffs_.end()) handoffs_.erase(it);
    auto it = holds_.find(label);
    // Releasing an unknown label must not lock, even when no holds are left, as in a session that
    // never had one.
    if (it == holds_.end()) return false;
    holds_.erase(it);
    if (!holds_.empty()) return false;
    lock();
    return true;
}

}  // namespace quillery
