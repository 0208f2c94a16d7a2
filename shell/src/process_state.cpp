/*
 * Keeps the shell's process-wide state in function-local statics, each built on first use, with
 * later callers getting the same object. The testing functions empty, poison or list that state.
 */
#include "process_state.hpp"

#include "quillery/shell/floating.hpp"
#include "quillery/shell/window_sizes.hpp"

namespace quillery::shell {
namespace detail {

AppHandleSlot& app_handle_slot() {
    static AppHandleSlot slot;
    return slot;
}

SizeCache& window_size_cache() {
    static SizeCache cache;
    return cache;
}

PendingSaves& pending_floating_saves() {
    static PendingSaves saves;
    return saves;
}

std::atomic<bool>& session_hook_installed() {
    static std::atomic<bool> installed{false};
    return installed;
}

std::atomic<unsigned>& process_generation() {
    static std::atomic<unsigned> generation{0};
    return generation;
}

}  // namespace detail

namespace testing {

void reset_process_state() {
    {
        // The inner block releases the slot's mutex before the other locks are taken, so no two
        // are held together.
        auto& slot = detail::app_handle_slot();
        std::lock_guard lock(slot.mutex);
        slot.handle.reset();
    }
    auto& cache = detail::window_size_cache();
    // Poison is cleared before locking; if the lock still fails, the map keeps its entries.
    cache.clear_poison();
    if (auto c = cache.lock()) c->value().clear();
    auto& saves = detail::pending_floating_saves();
    saves.clear_poison();
    if (auto s = saves.lock()) s->value().clear();
    detail::session_hook_installed().store(false);
    // The watcher started by setup_app compares this number with the one it saved, and its stop
    // condition holds once they differ.
    detail::process_generation().fetch_add(1);
}

void poison_window_size_cache() { detail::window_size_cache().poison(); }

// Returns copies of the labels in map order, or an empty list when the lock fails.
std::vector<std::string> pending_floating_saves() {
    std::vector<std::string> labels;
    if (auto s = detail::pending_floating_saves().lock())
        for (const auto& [label, deadline] : s->value()) labels.push_back(label);
    return labels;
}

}  // namespace testing
}  // namespace quillery::shell
