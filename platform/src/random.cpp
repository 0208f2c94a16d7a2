/*
 * Fills a caller's buffer from the kernel's random source, and either reports a failure as an
 * error or ends the process on it.
 */
#include "quillery/platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quillery::platform {

Result<void, PlatformError> fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // The call may give fewer bytes than asked, so each pass goes on after those already
        // written.
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(PlatformError::from_errno(errno, "The system random source failed"));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

void fill_random_or_abort(std::span<std::uint8_t> out) {
    auto r = fill_random(out);
    if (!r) {
        std::fprintf(stderr, "quillery: %s\n", r.error().detail().c_str());
        std::abort();
    }
}

}  // namespace quillery::platform
