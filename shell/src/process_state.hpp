// The shell's process-wide state besides the shared states.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "quillery/shell/app_handle.hpp"
#include "quillery/shell/floating.hpp"
#include "quillery/shell/monitor.hpp"
#include "quillery/store/guarded.hpp"

namespace quillery::shell::detail {

struct AppHandleSlot {
    std::mutex mutex;
    std::optional<AppHandle> handle;
};
AppHandleSlot& app_handle_slot();

// WINDOW_SIZE_CACHE: cache key to logical size.
using SizeCache = Guarded<std::map<std::string, LogicalSize, std::less<>>>;
SizeCache& window_size_cache();

// PENDING_FLOATING_SAVES: label to save deadline, with the bounds the window
// had at its last move or resize (written as they are when the window goes
// before the deadline).
struct PendingGeometry {
    std::chrono::steady_clock::time_point due;
    std::optional<FloatingBounds> bounds;
};
using PendingSaves = Guarded<std::map<std::string, PendingGeometry, std::less<>>>;
PendingSaves& pending_floating_saves();

std::atomic<bool>& session_hook_installed();

// Bumped by testing::reset_process_state: watchers of an earlier test end.
std::atomic<unsigned>& process_generation();

}  // namespace quillery::shell::detail
