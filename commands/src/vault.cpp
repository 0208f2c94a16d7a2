/*
 * Runs the commands that create, unlock, re-key and remove the vault and that report its state.
 * The vault metadata holds one random data key wrapped twice, under a key derived from the PIN and
 * under one derived from the recovery key; a correct secret unwraps it for the session. Unlocking,
 * changing and removing share one path: load the metadata, check the secret against the stored
 * throttle, then act on the returned key. These three and setup hold ctx.secret_check from before
 * their first vault read, while the database lock is taken in short stretches and is free during
 * key derivation.
 */
#include "quillery/commands/vault.hpp"

#include <limits>

#include "common.hpp"
#include "quillery/commands/events.hpp"
#include "quillery/platform/random.hpp"
#include "quillery/store/crypto.hpp"
#include "quillery/store/notes_write.hpp"
#include "quillery/store/sealing_key.hpp"
#include "quillery/store/time.hpp"
#include "quillery/store/unicode.hpp"
#include "quillery/store/vault.hpp"

namespace quillery::commands {

namespace {

constexpr std::size_t kSaltSize = 16;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Fails instead of handing back the zero-filled buffer, so a broken random source can never yield
// a predictable key or salt.
AppResult<db::Bytes> random_bytes(std::size_t n) {
    db::Bytes out(n);
    auto filled = platform::fill_random(out);
    if (!filled) return fail(AppError::background("the system random source failed"));
    return out;
}

// An empty optional is the normal answer when no vault is set up, not an error. The database lock
// ends with the call, so the caller works on a snapshot and must hold ctx.secret_check if it means
// to write the metadata back.
AppResult<std::optional<VaultMeta>> load_meta(CommandContext& ctx) {
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    return db::load_vault_meta(**conn);
}

AppResult<VaultMeta> require_vault_meta(CommandContext& ctx) {
    auto meta = load_meta(ctx);
    if (!meta) return fail(std::move(meta).error());
    if (!*meta) return fail(AppError::vault_not_configured());
    return std::move(**meta);
}

AppResult<bool> vault_exists(CommandContext& ctx) {
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    return db::vault_exists(**conn);
}

// Takes the key by value so that callers give theirs up to the session. They call this only once
// the secret has been verified and any new metadata has been saved.
AppResult<void> unlock_session(CommandContext& ctx, crypto::SecretKey key) {
    auto session = ctx.vault.lock();
    if (!session) return fail(lock_poisoned_error(std::move(session).error()));
    (*session)->unlock(std::move(key));
    return {};
}

// The key wrapped under a secret: the data key sealed under the secret's
// derived key, then by the data-protection layer.
AppResult<db::Bytes> wrap_under(const crypto::SecretKey& kek, const crypto::SecretKey& data_key) {
    auto wrapped = crypto::wrap_data_key(kek, data_key);
    if (!wrapped) return fail(AppError(std::move(wrapped).error()));
    return std::move(*wrapped);
}

// Carries the data key and recovery key in the clear next to the metadata. Only meta goes to the
// database; data_key moves into the session and recovery_key goes back to the user.
struct NewVault {
    VaultMeta meta;
    crypto::SecretKey data_key;
    std::string recovery_key;
};

// Touches neither the database nor the session, so setup_pin can run it as a blocking job with no
// database lock held. Any failed step drops the half-built vault, and nothing has been stored by
// then.
AppResult<NewVault> create_vault(const std::string& pin) {
    NewVault out;
    auto key_bytes = random_bytes(crypto::SecretKey::kSize);
    if (!key_bytes) return fail(std::move(key_bytes).error());
    // The span has a fixed extent, so the literal count must stay equal to SecretKey::kSize;
    // changing one without the other is undefined behaviour.
    out.data_key = crypto::SecretKey(std::span<const std::uint8_t, crypto::SecretKey::kSize>(key_bytes->data(), 32));
    std::fill(key_bytes->begin(), key_bytes->end(), 0);
    auto pin_salt = random_bytes(kSaltSize);
    if (!pin_salt) return fail(std::move(pin_salt).error());
    out.meta.pin_salt = std::move(*pin_salt);
    auto kek_pin = crypto::derive_key(bytes_of(pin), out.meta.pin_salt);
    if (!kek_pin) return fail(AppError(std::move(kek_pin).error()));
    auto wrapped_pin = wrap_under(*kek_pin, out.data_key);
    if (!wrapped_pin) return fail(std::move(wrapped_pin).error());
    out.meta.wrapped_dek_pin = std::move(*wrapped_pin);
    out.recovery_key = crypto::generate_recovery_key();
    // The recovery key gets a salt of its own, so the two wrapping keys are derived independently
    // and change_pin can replace the PIN salt without disturbing the recovery side.
    auto recovery_salt = random_bytes(kSaltSize);
    if (!recovery_salt) return fail(std::move(recovery_salt).error());
    out.meta.recovery_salt = std::move(*recovery_salt);
    auto kek_rec = crypto::derive_key_from_recovery_key(out.recovery_key, out.meta.recovery_salt);
    if (!kek_rec) return fail(AppError(std::move(kek_rec).error()));
    auto wrapped_rec = wrap_under(*kek_rec, out.data_key);
    if (!wrapped_rec) return fail(std::move(wrapped_rec).error());
    out.meta.wrapped_dek_recovery = std::move(*wrapped_rec);
    out.meta.created_at = timefmt::now_rfc3339();
    out.meta.updated_at = out.meta.created_at;
    return out;
}

// Just the two metadata fields that depend on the PIN; change_pin writes them over the old ones
// and leaves the recovery fields alone.
struct NewPinWrap {
    db::Bytes pin_salt;
    db::Bytes wrapped_dek_pin;
};

// Wraps the same data key again under a fresh salt and the new PIN. Since the data key itself does
// not change, whatever is encrypted with it stays readable and the recovery key keeps working.
AppResult<NewPinWrap> rewrap_data_key(const std::string& new_pin, const crypto::SecretKey& data_key) {
    NewPinWrap out;
    auto salt = random_bytes(kSaltSize);
    if (!salt) return fail(std::move(salt).error());
    out.pin_salt = std::move(*salt);
    auto kek = crypto::derive_key(bytes_of(new_pin), out.pin_salt);
    if (!kek) return fail(AppError(std::move(kek).error()));
    auto wrapped = wrap_under(*kek, data_key);
    if (!wrapped) return fail(std::move(wrapped).error());
    out.wrapped_dek_pin = std::move(*wrapped);
    return out;
}

// Unwrapping under a derived key: only a failed authentication is the
// user's wrong secret.
AppResult<crypto::SecretKey> unwrap_or(const crypto::SecretKey& kek, const db::Bytes& wrapped, AppError wrong) {
    auto key = crypto::unwrap_data_key(kek, wrapped);
    if (key) return std::move(*key);
    // The distinction matters to verify_with_throttle: only the `wrong` error counts as a failed
    // attempt, while other crypto errors keep their own kind and cost the user nothing.
    if (key.error().kind() == CryptoError::Kind::Aead) return fail(std::move(wrong));
    return fail(AppError(std::move(key).error()));
}

}  // namespace

// Expects text already trimmed. Only ASCII digits pass, and the length is counted in bytes, so
// digits from other scripts are refused. verify_vault_secret also uses this test to tell a PIN
// from a recovery key.
bool has_pin_form(std::string_view trimmed) {
    if (trimmed.size() != kPinLength) return false;
    for (char c : trimmed)
        if (c < '0' || c > '9') return false;
    return true;
}

// Returns the trimmed digits, and the key is derived from those. verify_vault_secret trims in the
// same way, so stray spaces around a PIN make no difference at setup or at unlock.
AppResult<std::string> validate_pin(std::string_view pin) {
    std::string_view trimmed = unicode::trim(pin);
    if (!has_pin_form(trimmed))
        return fail(AppError::validation("Your PIN needs to be " + std::to_string(kPinLength) + " numbers."));
    return std::string(trimmed);
}

// The first kFreeAttempts - 1 failures cost nothing. The failure that reaches kFreeAttempts waits
// kFirstLockoutSeconds, the next one twice that, and the third after it eight times that, until
// one of the caps applies.
std::uint64_t lockout_seconds(std::uint32_t failed_attempts) {
    if (failed_attempts < kFreeAttempts) return 0;
    // The subtraction cannot wrap because smaller counts returned above. Capping the exponent
    // keeps the shift bounded however high the stored count climbs.
    std::uint32_t doublings = std::min(failed_attempts - kFreeAttempts, kMaxLockoutDoublings);
    return std::min(kFirstLockoutSeconds << doublings, kMaxLockoutSeconds);
}

// Works on a copy and returns the new state; the caller has to save it. The count is not reset
// when a wait runs out, so the next wrong secret after a lockout brings a longer one, up to the
// cap.
PinThrottle after_wrong_secret(PinThrottle throttle, std::uint64_t now) {
    constexpr auto kMaxCount = std::numeric_limits<std::uint32_t>::max();
    constexpr auto kMaxTime = std::numeric_limits<std::uint64_t>::max();
    // The count stops at its maximum: wrapping round to zero would give the free attempts back.
    if (throttle.failed_attempts < kMaxCount) throttle.failed_attempts += 1;
    if (throttle.failed_attempts >= kFreeAttempts) {
        std::uint64_t wait = lockout_seconds(throttle.failed_attempts);
        // Tests for overflow before adding, because a wrapped sum would put the retry time in the
        // past and lift the lockout.
        throttle.retry_after_unix = now > kMaxTime - wait ? kMaxTime : now + wait;
    }
    return throttle;
}

// The form of the secret picks the path: exactly kPinLength digits are tried against the PIN wrap,
// anything else against the recovery wrap. There is no fallback from one to the other, so the
// error always names the kind of secret that was tried. It knows nothing of the throttle; commands
// go through verify_with_throttle.
AppResult<crypto::SecretKey> verify_vault_secret(std::string_view secret, const VaultMeta& meta) {
    std::string_view trimmed = unicode::trim(secret);
    if (has_pin_form(trimmed)) {
        auto kek = crypto::derive_key(bytes_of(trimmed), meta.pin_salt);
        if (!kek) return fail(AppError(std::move(kek).error()));
        return unwrap_or(*kek, meta.wrapped_dek_pin, AppError::incorrect_pin());
    }
    auto kek = crypto::derive_key_from_recovery_key(secret, meta.recovery_salt);
    if (!kek) return fail(AppError(std::move(kek).error()));
    return unwrap_or(*kek, meta.wrapped_dek_recovery, AppError::incorrect_recovery_key());
}

// Loads the throttle, refuses early during a lockout, runs the check, then stores the new
// throttle. The caller must hold ctx.secret_check: the database lock is dropped between load and
// save, and two checks running side by side could each start from the same count and lose a
// failure.
AppResult<crypto::SecretKey> verify_with_throttle(CommandContext& ctx, const VaultMeta& meta, std::string_view secret) {
    PinThrottle throttle;
    {
        auto conn = ctx.db.lock();
        if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
        auto loaded = db::load_pin_throttle(**conn);
        if (!loaded) return fail(std::move(loaded).error());
        throttle = *loaded;
    }
    std::uint64_t now = ctx.unix_now();
    // With retry_after_unix at 1000 and now at 940 the caller is told to wait 60 seconds; at
    // exactly 1000 the attempt goes ahead. A refused attempt neither derives a key nor raises the
    // count.
    if (now < throttle.retry_after_unix) return fail(AppError::too_many_attempts(throttle.retry_after_unix - now));

    std::string secret_copy(secret);
    // Only the salts and wrapped keys are needed for the check, so both timestamps stay empty.
    VaultMeta fields{meta.pin_salt, meta.wrapped_dek_pin, meta.recovery_salt, meta.wrapped_dek_recovery, {}, {}};
    auto outcome = run_blocking<crypto::SecretKey>(
        ctx, [&secret_copy, &fields]() { return verify_vault_secret(secret_copy, fields); });
    if (outcome) {
        throttle = PinThrottle{};
    } else {
        auto kind = outcome.error().kind();
        // Failures that say nothing about the secret leave the stored throttle as it was.
        if (kind != AppError::Kind::IncorrectPin && kind != AppError::Kind::IncorrectRecoveryKey) return outcome;
        // The clock is read again because key derivation takes time; the wait counts from the end
        // of the check.
        throttle = after_wrong_secret(throttle, ctx.unix_now());
    }
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    auto saved = db::save_pin_throttle(**conn, throttle);
    // If the throttle cannot be saved, the command fails even for a correct secret, so no attempt
    // gets through unrecorded.
    if (!saved) return fail(std::move(saved).error());
    return outcome;
}

// The returned recovery key is the user's copy to keep: the saved metadata holds only a data key
// wrapped under it, not the recovery key itself.
AppResult<SetupPinResult> setup_pin(CommandContext& ctx, const SetupPinPayload& payload) {
    auto pin = validate_pin(payload.pin);
    if (!pin) return fail(std::move(pin).error());
    std::lock_guard serial(ctx.secret_check);
    // An early check that spares the costly key derivation when a vault is already there.
    auto exists = vault_exists(ctx);
    if (!exists) return fail(std::move(exists).error());
    if (*exists) return fail(AppError::vault_already_configured());
    {
        // The wrapped keys are sealed under the user's key, which a database
        // holding nothing sealed yet may not have.
        auto conn = ctx.db.lock();
        if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
        auto key = db::ensure_sealing_key(**conn);
        if (!key) return fail(std::move(key).error());
    }

    auto created = run_blocking<NewVault>(ctx, [&pin]() { return create_vault(*pin); });
    if (!created) return fail(std::move(created).error());
    {
        auto conn = ctx.db.lock();
        if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
        // The database was unlocked while the keys were derived, so existence is checked again
        // under the same lock as the save; an existing vault must not be overwritten, as its
        // wrapped data key would be lost.
        auto again = db::vault_exists(**conn);
        if (!again) return fail(std::move(again).error());
        if (*again) return fail(AppError::vault_already_configured());
        auto saved = db::save_vault_meta(**conn, created->meta);
        if (!saved) return fail(std::move(saved).error());
    }
    auto unlocked = unlock_session(ctx, std::move(created->data_key));
    if (!unlocked) return fail(std::move(unlocked).error());
    events::emit_vault_unlocked(ctx.app);
    return SetupPinResult{std::move(created->recovery_key)};
}

AppResult<bool> unlock_vault(CommandContext& ctx, const UnlockVaultPayload& payload) {
    // A PIN that is present wins even when blank: a payload with an empty PIN and a good recovery
    // key is refused, not tried with the recovery key.
    const std::optional<std::string>& chosen = payload.pin ? payload.pin : payload.recovery_key;
    if (!chosen || unicode::trim(*chosen).empty()) return fail(AppError::validation("Enter your PIN or recovery key."));
    std::string_view secret = unicode::trim(*chosen);
    std::lock_guard serial(ctx.secret_check);
    auto meta = require_vault_meta(ctx);
    if (!meta) return fail(std::move(meta).error());
    auto key = verify_with_throttle(ctx, *meta, secret);
    if (!key) return fail(std::move(key).error());
    auto unlocked = unlock_session(ctx, std::move(*key));
    if (!unlocked) return fail(std::move(unlocked).error());
    events::emit_vault_unlocked(ctx.app);
    return true;
}

// The current secret may be the PIN or the recovery key, so a forgotten PIN can be replaced. On
// success the session ends up unlocked, even if it was locked before.
AppResult<bool> change_pin(CommandContext& ctx, const ChangePinPayload& payload) {
    auto new_pin = validate_pin(payload.new_pin);
    if (!new_pin) return fail(std::move(new_pin).error());
    std::lock_guard serial(ctx.secret_check);
    auto meta = require_vault_meta(ctx);
    if (!meta) return fail(std::move(meta).error());
    auto key = verify_with_throttle(ctx, *meta, unicode::trim(payload.current_pin_or_recovery));
    if (!key) return fail(std::move(key).error());
    auto rewrapped = run_blocking<NewPinWrap>(ctx, [&new_pin, &key]() { return rewrap_data_key(*new_pin, *key); });
    if (!rewrapped) return fail(std::move(rewrapped).error());
    meta->pin_salt = std::move(rewrapped->pin_salt);
    meta->wrapped_dek_pin = std::move(rewrapped->wrapped_dek_pin);
    // Only the in-memory copy has changed so far; the old PIN stays valid until save_vault_meta
    // succeeds.
    meta->updated_at = timefmt::now_rfc3339();
    {
        auto conn = ctx.db.lock();
        if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
        auto saved = db::save_vault_meta(**conn, *meta);
        if (!saved) return fail(std::move(saved).error());
    }
    auto unlocked = unlock_session(ctx, std::move(*key));
    if (!unlocked) return fail(std::move(unlocked).error());
    events::emit_vault_unlocked(ctx.app);
    return true;
}

// Asks for the secret even when the session is already unlocked, because db::remove_vault needs
// the verified data key.
AppResult<bool> remove_pin(CommandContext& ctx, const RemovePinPayload& payload) {
    std::lock_guard serial(ctx.secret_check);
    auto meta = require_vault_meta(ctx);
    if (!meta) return fail(std::move(meta).error());
    auto key = verify_with_throttle(ctx, *meta, unicode::trim(payload.pin_or_recovery));
    if (!key) return fail(std::move(key).error());

    AppSettings settings;
    std::optional<AppError> settings_failure;
    {
        auto conn = ctx.db.lock();
        if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
        auto removed = db::remove_vault(**conn, *key);
        if (!removed) return fail(std::move(removed).error());
        // The vault is gone: no key may stay in the session from here on,
        // whatever fails next. A poisoned session lock is taken over for it.
        {
            // Taken while the database lock is held. get_vault_status and save_app_settings nest
            // the two locks in this same order; the reverse order elsewhere could deadlock.
            auto session = ctx.vault.lock();
            if (session) {
                (*session)->lock();
            } else {
                auto taken = std::move(std::move(session).error()).into_inner();
                taken->lock();
            }
        }
        settings = db::load_app_settings(**conn);
        // The dock lock needs a vault to open it, so it is switched off along with the vault.
        if (settings.dock_lock_enabled) {
            settings.dock_lock_enabled = false;
            auto saved = db::save_app_settings(**conn, settings);
            // Kept for later instead of returned here: the vault is already removed, and the front
            // end still has to hear that it is locked.
            if (!saved) settings_failure = std::move(saved).error();
        }
    }
    bool poisoned = ctx.vault.is_poisoned();
    if (settings_failure) {
        events::emit_vault_locked(ctx.app);
        return fail(std::move(*settings_failure));
    }
    if (poisoned) return fail(AppError::lock_poisoned());
    events::emit_vault_locked(ctx.app);
    events::emit(ctx.app, events::kSettingsChanged, app_settings_to_compact_json(settings));
    events::emit(ctx.app, events::kNotesChanged);
    return true;
}

// Holds both locks until the result is built, so vault existence and session state belong to the
// same moment.
AppResult<VaultStatus> get_vault_status(CommandContext& ctx) {
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    auto exists = db::vault_exists(**conn);
    if (!exists) return fail(std::move(exists).error());
    AppSettings settings = db::load_app_settings(**conn);
    auto session = ctx.vault.lock();
    if (!session) return fail(lock_poisoned_error(std::move(session).error()));
    return VaultStatus{*exists, *exists, (*session)->is_unlocked(), settings.dock_lock_enabled};
}

// Needs an unlocked session, since the data key is passed on to the store. An empty optional from
// copy_data_key means there is no key to use and is reported as a locked vault.
AppResult<Note> toggle_note_lock(CommandContext& ctx, const std::string& id) {
    auto key = detail::copy_data_key(ctx.vault);
    if (!key) return fail(std::move(key).error());
    if (!*key) return fail(AppError::vault_locked());
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    auto note = db::toggle_note_lock(**conn, id, **key);
    if (!note) return note;
    events::emit(ctx.app, events::kNoteUpdated, note_to_compact_json(*note));
    events::emit(ctx.app, events::kNotesChanged);
    return note;
}

}  // namespace quillery::commands
