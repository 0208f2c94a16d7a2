// Starting the shell's detached background threads.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace quillery::shell::detail {

// Starts a detached thread; when the system refuses one, the process stops
// with a message, as the shell cannot go on without its background work.
template <class Fn>
void spawn_detached(Fn&& fn) {
    try {
        std::thread(std::forward<Fn>(fn)).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::fflush(stderr);
        std::_Exit(1);
    }
}

}  // namespace quillery::shell::detail
