#pragma once
// What every command body works with: the application, the three shared
// states, and the command layer's own process-wide pieces (the worker pools,
// the lock that serialises secret checks, the clock of the throttle).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "quillery/commands/worker_pool.hpp"
#include "quillery/host/host.hpp"
#include "quillery/shell/app_handle.hpp"
#include "quillery/store/database.hpp"
#include "quillery/store/diagnostics.hpp"
#include "quillery/store/guarded.hpp"
#include "quillery/store/vault.hpp"
#include "quillery/updater/config.hpp"

namespace quillery::commands {

using shell::VaultState;

// Whole seconds since 1970 by the system clock; 0 for a clock set earlier.
std::uint64_t system_unix_seconds();

struct ContextOptions {
    // Enough that a few open save dialogs never hold up a PIN check.
    std::size_t task_threads = 8;
    std::size_t blocking_threads = 2;
    std::function<std::uint64_t()> unix_now = system_unix_seconds;
    // Where the update commands look for updates and what they trust.
    updater::Config updates = updater::Config::shipped();
};

class CommandContext {
public:
    // The handle must carry all three states.
    explicit CommandContext(shell::AppHandle handle, ContextOptions options = {});
    CommandContext(const CommandContext&) = delete;
    CommandContext& operator=(const CommandContext&) = delete;

    shell::AppHandle handle;
    host::App& app;
    DbState& db;
    VaultState& vault;
    DiagnosticsState& diagnostics;
    std::function<std::uint64_t()> unix_now;
    const updater::Config updates;

    // Held from reading the attempt throttle to saving it, around the four
    // PIN commands, so that guesses made at once are each counted.
    std::mutex secret_check;

    // Set by the first reopen of floating notes in this process.
    std::atomic<bool> floating_reopened{false};

    // Labels whose floating window is being opened right now; a second open
    // of the same label waits for the first.
    std::mutex opening_mu;
    std::condition_variable opening_done;
    std::set<std::string> opening;

    // Declared last: destroyed first, so queued tasks finish while the rest
    // of the context is still there.
    WorkerPool blocking;
    WorkerPool tasks;
};

}  // namespace quillery::commands
