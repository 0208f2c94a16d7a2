/*
 * Supplies the wall clock and builds the CommandContext that the command functions take, its
 * shared states being references drawn from the app handle.
 */
#include "quillery/commands/context.hpp"

#include <chrono>

namespace quillery::commands {

// A clock set before 1970 gives 0 instead of wrapping round to a huge unsigned number.
std::uint64_t system_unix_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// The handle's db, vault and diagnostics pointers must not be null here; program_command_handler
// tests all three before it builds a context.
CommandContext::CommandContext(shell::AppHandle handle_, ContextOptions options)
    : handle(std::move(handle_)),
      app(handle.app()),
      db(*handle.db()),
      vault(*handle.vault()),
      diagnostics(*handle.diagnostics()),
      unix_now(std::move(options.unix_now)),
      updates(std::move(options.updates)),
      blocking(options.blocking_threads),
      tasks(options.task_threads) {}

}  // namespace quillery::commands
