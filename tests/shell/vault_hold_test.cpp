// Vault holds and the idle auto-lock, with the events they send.
#include "quillery/shell/vault_hold.hpp"

#include <atomic>
#include <thread>

#include "shell_fixture.hpp"

namespace quillery::shell::test {
namespace {

using Strings = std::vector<std::string>;
// The tests compare the whole event list with this one, so an extra, missing or swapped event
// fails them.
const Strings kLockEvents{"vault-status-changed", "vault-locked"};

class VaultHolds : public ShellTest {};

// Two labels hold the vault at once. Dropping "main" leaves "all_notes" in the set, so the vault
// stays open and silent; dropping the second empties the set, and that release does the locking.
TEST_F(VaultHolds, TheLastReleaseLocksOnce) {
    unlock_vault();
    ASSERT_TRUE(update_vault_hold(app, *states->vault, "main", true).ok());
    ASSERT_TRUE(update_vault_hold(app, *states->vault, "all_notes", true).ok());
    ASSERT_TRUE(update_vault_hold(app, *states->vault, "main", false).ok());
    EXPECT_TRUE(vault_unlocked());
    EXPECT_TRUE(events().empty());
    ASSERT_TRUE(update_vault_hold(app, *states->vault, "all_notes", false).ok());
    EXPECT_FALSE(vault_unlocked());
    EXPECT_EQ(events(), kLockEvents);
    for (const auto& e : app.events()) EXPECT_EQ(e.payload_json, "null");
}

TEST_F(VaultHolds, ReleasesThatLockNothing) {
    // Never taken, or while locked: nothing happens and nothing is sent.
    unlock_vault();
    take_hold("main");
    // "settings" holds nothing here while "main" does, so this release leaves a hold standing and
    // the vault open.
    ASSERT_TRUE(update_vault_hold(app, *states->vault, "settings", false).ok());
    EXPECT_TRUE(vault_unlocked());
    { states->vault->lock()->value().lock(); }
    ASSERT_TRUE(update_vault_hold(app, *states->vault, "main", false).ok());
    // Taking a hold on a locked vault also reports success but records none. Otherwise a stale
    // "main" would keep the next unlock open.
    ASSERT_TRUE(update_vault_hold(app, *states->vault, "main", true).ok());
    EXPECT_TRUE(states->vault->lock()->value().holds().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(VaultHolds, APoisonedSessionFailsAndChangesNothing) {
    unlock_vault();
    take_hold("main");
    states->vault->poison();
    // A failed lock on the session is returned to the caller as an error, before any event goes
    // out.
    auto r = update_vault_hold(app, *states->vault, "main", false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::LockPoisoned);
    EXPECT_TRUE(events().empty());
    // The watcher skips its pass.
    EXPECT_FALSE(autolock_pass(handle, VaultSessionState::Clock::now() + std::chrono::hours(1)));
}

TEST_F(VaultHolds, AnUnheldUnlockLocksAfterTenIdleSeconds) {
    auto t0 = VaultSessionState::Clock::now();
    { states->vault->lock()->value().unlock(crypto::SecretKey(), t0); }
    // The unlock time and the pass time are both arguments, so ten seconds of idling need no
    // waiting. The limit is inclusive: 9999 ms is too early, 10000 ms locks.
    EXPECT_FALSE(autolock_pass(handle, t0 + std::chrono::milliseconds(9999)));
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(autolock_pass(handle, t0 + std::chrono::seconds(10)));
    EXPECT_EQ(events(), kLockEvents);
    // A pass returns true just when it did the locking; here the vault is already locked, so the
    // count stays at two.
    EXPECT_FALSE(autolock_pass(handle, t0 + std::chrono::seconds(12)));
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(VaultHolds, AHeldVaultIsNeverLockedByTheWatcher) {
    auto t0 = VaultSessionState::Clock::now();
    { states->vault->lock()->value().unlock(crypto::SecretKey(), t0); }
    take_hold("settings");
    EXPECT_FALSE(autolock_pass(handle, t0 + std::chrono::hours(5)));
    EXPECT_TRUE(vault_unlocked());
}

TEST_F(VaultHolds, TheWatcherLoopPassesEveryTwoSeconds) {
    // A fake clock: each sleep moves time on; the loop ends after six passes.
    auto t0 = VaultSessionState::Clock::now();
    { states->vault->lock()->value().unlock(crypto::SecretKey(), t0); }
    // The reading function and the sleeping function must share one time value, or the sleeps
    // would not bring the idle limit nearer.
    auto now = std::make_shared<VaultSessionState::Clock::time_point>(t0);
    std::vector<std::chrono::milliseconds> sleeps;
    WatcherClock clock;
    clock.now = [now] { return *now; };
    clock.sleep = [&](std::chrono::milliseconds d) {
        sleeps.push_back(d);
        *now += d;
    };
    int checks = 0;
    // Twelve false answers cover six rounds, so the loop asks twice a round; the thirteenth answer
    // ends it.
    clock.stop = [&] { return ++checks > 12; };
    run_vault_autolock_watcher(handle, clock);
    // Six sleeps of 2 s end at 12 s. The pass at 12 s finds the vault locked and adds no events.
    ASSERT_EQ(sleeps.size(), 6u);
    for (auto d : sleeps) EXPECT_EQ(d, std::chrono::milliseconds(2000));
    // Passes at 2, 4, 6, 8 s leave it; the pass at 10 s locks it.
    EXPECT_EQ(events(), kLockEvents);
    EXPECT_FALSE(vault_unlocked());
}

TEST_F(VaultHolds, WatcherWithoutAVaultStateSkips) {
    // With no vault state registered, a pass returns false instead of failing.
    auto bare = std::make_shared<ManagedStates>();
    AppHandle none(app, bare);
    EXPECT_FALSE(autolock_pass(none, VaultSessionState::Clock::now()));
}

}  // namespace
}  // namespace quillery::shell::test
