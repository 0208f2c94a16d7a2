/*
 * Changes the vault session under its lock, through a window's hold or an idle check, and
 * broadcasts the lock events when that change locked it. The watcher loop sleeps, then runs one
 * idle pass, until its stop callback says to end.
 */
#include "quillery/shell/vault_hold.hpp"

#include <thread>

namespace quillery::shell {
namespace {

void emit_locked(host::App& app) {
    emit_to_all(app, "vault-status-changed");
    emit_to_all(app, "vault-locked");
}

}  // namespace

AppResult<void> update_vault_hold(host::App& app, VaultState& vault, std::string_view label, bool hold) {
    bool locked = false;
    {
        auto session = vault.lock();
        if (!session) return fail(lock_poisoned_error(std::move(session).error()));
        locked = session->value().set_hold(label, hold);
    }
    // Sent after the inner scope has dropped the session guard, so a listener that takes the vault
    // lock is not blocked by this call.
    if (locked) emit_locked(app);
    return {};
}

bool autolock_pass(const AppHandle& app, VaultSessionState::Clock::time_point now) {
    VaultState* vault = app.vault();
    if (!vault) return false;
    bool locked = false;
    {
        auto session = vault->lock();
        if (!session) return false;
        locked = session->value().expire_if_idle(kAutolockIdle, now);
    }
    if (locked) emit_locked(app.app());
    return locked;
}

void run_vault_autolock_watcher(AppHandle app, WatcherClock clock) {
    while (!(clock.stop && clock.stop())) {
        if (clock.sleep)
            clock.sleep(kAutolockInterval);
        else
            std::this_thread::sleep_for(kAutolockInterval);
        if (clock.stop && clock.stop()) break;
        autolock_pass(app, clock.now());
    }
}

}  // namespace quillery::shell
