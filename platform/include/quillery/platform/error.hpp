#pragma once
// PlatformError: the failure of one of the platform stand-ins (sealing, the
// key file, randomness). Its message says in words what failed; the code only
// sorts failures for callers and tests and is never shown.
#include <cstdint>
#include <string>

namespace quillery::platform {

enum class Failure : std::uint8_t { Unspecified, AccessDenied, InvalidData, FileNotFound, DiskFull };
inline constexpr Failure kUnspecified = Failure::Unspecified;
inline constexpr Failure kAccessDenied = Failure::AccessDenied;
inline constexpr Failure kInvalidData = Failure::InvalidData;
inline constexpr Failure kFileNotFound = Failure::FileNotFound;
inline constexpr Failure kDiskFull = Failure::DiskFull;

struct PlatformError {
    std::string message;  // a clause about the key file, e.g. "it is damaged."
    Failure code = kUnspecified;

    // The message, or a general phrase when there is none.
    std::string detail() const;

    // Builders for the common failures.
    static PlatformError invalid_data();  // sealed under another key, or changed
    // "{what}: {the system's description}."
    static PlatformError from_errno(int err, const std::string& what);
};

}  // namespace quillery::platform
