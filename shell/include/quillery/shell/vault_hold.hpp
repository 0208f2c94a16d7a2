// Window holds on the vault and the idle auto-lock.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "quillery/host/host.hpp"
#include "quillery/shell/app_handle.hpp"
#include "quillery/store/errors.hpp"

namespace quillery::shell {

inline constexpr std::chrono::seconds kAutolockInterval{2};
inline constexpr std::chrono::seconds kAutolockIdle{10};

// Takes (hold true) or releases the window's hold; emits
// "vault-status-changed" then "vault-locked" when that locked the vault.
// Fails only with LockPoisoned.
AppResult<void> update_vault_hold(host::App& app, VaultState& vault, std::string_view label, bool hold);

// One pass of the watcher at `now`: gives whether it locked the vault.
bool autolock_pass(const AppHandle& app, VaultSessionState::Clock::time_point now);

// The watcher's clock and sleep, replaceable in tests.
struct WatcherClock {
    std::function<VaultSessionState::Clock::time_point()> now = [] { return VaultSessionState::Clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
    // Ends the loop when it gives true (tests); the program's never does.
    std::function<bool()> stop;
};

// The watcher thread's body: a pass every 2 seconds, for the process's life.
void run_vault_autolock_watcher(AppHandle app, WatcherClock clock = {});

}  // namespace quillery::shell
