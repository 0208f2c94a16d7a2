#pragma once
// A small pool of threads that live as long as the process, for work that is
// split into independent parts (opening the bodies of a listing). Starting
// threads for each call would cost more than it saves on small listings.
#include <cstddef>
#include <functional>

namespace quillery::db::detail {

// Runs part(0) … part(parts - 1), on the pool's threads and the caller's, and
// returns when all have ended. Parts must not throw. When the pool is busy
// with another caller's work, this caller runs its parts alone.
void run_parts(std::size_t parts, const std::function<void(std::size_t)>& part);

// How many threads run_parts may use at once, the caller's included.
std::size_t pool_width();

}  // namespace quillery::db::detail
