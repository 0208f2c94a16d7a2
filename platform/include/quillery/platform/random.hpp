#pragma once
// The system random source (getrandom(2)), our stand-in for BCryptGenRandom
// and ProcessPrng.
#include <cstdint>
#include <span>
#include <vector>

#include "quillery/platform/error.hpp"
#include "quillery/platform/result.hpp"

namespace quillery::platform {

// Fills `out` with cryptographically secure random bytes.
Result<void, PlatformError> fill_random(std::span<std::uint8_t> out);

// For callers that cannot report a failure (identifiers): fills `out` or ends
// the process, since continuing without randomness would be unsafe.
void fill_random_or_abort(std::span<std::uint8_t> out);

}  // namespace quillery::platform
