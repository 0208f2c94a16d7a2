#pragma once
// The PIN vault: its record (the vault_meta row) and its in-memory session.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "quillery/store/errors.hpp"
#include "quillery/store/secret_key.hpp"
#include "quillery/store/sqlite.hpp"

namespace quillery {

struct VaultMeta {
    db::Bytes pin_salt;
    db::Bytes wrapped_dek_pin;
    db::Bytes recovery_salt;
    db::Bytes wrapped_dek_recovery;
    std::string created_at;
    std::string updated_at;

    bool operator==(const VaultMeta&) const = default;
};

namespace db {

AppResult<std::optional<VaultMeta>> load_vault_meta(Connection& conn);
// Inserts row 1, or updates everything but created_at when it exists.
AppResult<void> save_vault_meta(Connection& conn, const VaultMeta& meta);
AppResult<bool> vault_exists(Connection& conn);
// Whether any note (not an undo row) is locked.
AppResult<bool> has_locked_notes(Connection& conn);
// Turns every locked note and undo row plain and deletes the vault record, in
// one transaction; gives the number of rows turned plain. A body that does not
// open under the key fails with NoteDecryption and changes nothing.
AppResult<std::uint64_t> remove_vault(Connection& conn, const crypto::SecretKey& data_key);

}  // namespace db

// Whether the vault is unlocked, its data key while it is, and which windows
// hold it open. Callers hold the state's lock (Guarded) around every call.
class VaultSessionState {
public:
    using Clock = std::chrono::steady_clock;

    bool is_unlocked() const { return unlocked_; }
    // The data key while unlocked, else null. Copy it with clone().
    const crypto::SecretKey* data_key() const { return unlocked_ ? &key_ : nullptr; }
    std::optional<Clock::time_point> idle_since() const { return idle_since_; }
    const std::set<std::string, std::less<>>& holds() const { return holds_; }
    const std::set<std::string, std::less<>>& handoffs() const { return handoffs_; }

    // Stores the key (zeroing any older one); the idle time starts now unless
    // a window holds the vault.
    void unlock(crypto::SecretKey key, Clock::time_point now = Clock::now());
    // Zeroes and drops the key, and forgets every hold and hand-off.
    void lock();
    // Locks when unlocked, unheld and idle for at least `timeout`.
    bool expire_if_idle(Clock::duration timeout, Clock::time_point now = Clock::now());
    // Gives the window a one-time hand-off (and a hold); false while locked.
    bool grant_handoff(std::string_view label);
    // Takes the hand-off granted to the window; gives whether there was one.
    bool take_handoff(std::string_view label);
    // Takes or releases the window's hold; gives whether releasing the last
    // hold locked the vault.
    bool set_hold(std::string_view label, bool hold);

    // The bytes that hold the key: zeros whenever the vault is locked.
    const crypto::SecretKey& key_storage() const { return key_; }

private:
    crypto::SecretKey key_;
    bool unlocked_ = false;
    std::optional<Clock::time_point> idle_since_;
    std::set<std::string, std::less<>> holds_;
    std::set<std::string, std::less<>> handoffs_;
};

}  // namespace quillery
