#pragma once
// A small pool of threads that live as long as the process, for work that is
// split into independent parts (opening the bodies of a listing). Starting
// threads for each call would cost more than it saves on small listings.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace quillery::db::detail {

// Runs part(0) … part(parts - 1), on the pool's threads and the caller's, and
// returns when all have ended. Parts must not throw. When the pool is busy
// with another caller's work, this caller runs its parts alone.
//
// A `lead`, when given, runs on the caller's thread first while the pool
// already starts on the parts, which may wait for what it produces; the
// caller then joins in. Run alone, the lead runs before every part. At most
// `helpers` pool threads take part.
void run_parts(std::size_t parts, const std::function<void(std::size_t)>& part, const std::function<void()>& lead = {},
               std::size_t helpers = SIZE_MAX);

}  // namespace quillery::db::detail
