#pragma once
// The PIN vault commands, the secret check and its attempt throttle.
#include <cstdint>
#include <exception>
#include <future>
#include <string>
#include <string_view>

#include "quillery/commands/context.hpp"
#include "quillery/commands/payloads.hpp"
#include "quillery/store/note.hpp"
#include "quillery/store/settings.hpp"

namespace quillery::commands {

inline constexpr std::size_t kPinLength = 4;
// From this many wrong secrets in a row every further one sets a wait.
inline constexpr std::uint32_t kFreeAttempts = 5;
inline constexpr std::uint64_t kFirstLockoutSeconds = 30;
inline constexpr std::uint32_t kMaxLockoutDoublings = 10;
inline constexpr std::uint64_t kMaxLockoutSeconds = 900;

// Exactly four ASCII digits.
bool has_pin_form(std::string_view trimmed);
// The trimmed PIN, or Validation "Your PIN needs to be 4 numbers.".
AppResult<std::string> validate_pin(std::string_view pin);
// The wait set after the given number of wrong secrets in a row (0 below 5).
std::uint64_t lockout_seconds(std::uint32_t failed_attempts);
// The throttle after one more wrong secret at `now` (Unix seconds).
PinThrottle after_wrong_secret(PinThrottle throttle, std::uint64_t now);

// Runs a job on the blocking pool and waits for it. A job that ends by an
// exception gives Background.
template <class T>
AppResult<T> run_blocking(CommandContext& ctx, std::function<AppResult<T>()> job) {
    auto promise = std::make_shared<std::promise<AppResult<T>>>();
    auto future = promise->get_future();
    ctx.blocking.post([promise, job = std::move(job)]() mutable {
        try {
            promise->set_value(job());
        } catch (...) {
            promise->set_value(fail(AppError::background(pooled_job_failure_text(std::current_exception()))));
        }
    });
    return future.get();
}

// The blocking check of a secret: a PIN when it has the PIN form after
// trimming, else a recovery key. Only a wrapped key that fails to
// authenticate counts as a wrong secret; a failure of the platform while
// opening it is a Crypto error.
AppResult<crypto::SecretKey> verify_vault_secret(std::string_view secret, const VaultMeta& meta);
// Checks the secret against the throttle and keeps the count. The caller
// holds ctx.secret_check.
AppResult<crypto::SecretKey> verify_with_throttle(CommandContext& ctx, const VaultMeta& meta, std::string_view secret);

AppResult<SetupPinResult> setup_pin(CommandContext& ctx, const SetupPinPayload& payload);
AppResult<bool> unlock_vault(CommandContext& ctx, const UnlockVaultPayload& payload);
AppResult<bool> change_pin(CommandContext& ctx, const ChangePinPayload& payload);
AppResult<bool> remove_pin(CommandContext& ctx, const RemovePinPayload& payload);
AppResult<VaultStatus> get_vault_status(CommandContext& ctx);
AppResult<Note> toggle_note_lock(CommandContext& ctx, const std::string& id);

}  // namespace quillery::commands
