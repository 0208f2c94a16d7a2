#pragma once
// PlatformError: the failure of one of the stand-ins for the Windows
// interfaces. Its detail reads like a Windows error: the system's message, a
// blank and the HRESULT as "(0x%08X)", e.g. "The data is invalid. (0x8007000D)".
#include <cstdint>
#include <string>

namespace quillery::platform {

// HRESULT_FROM_WIN32 of the Windows error codes our stand-ins report.
inline constexpr std::uint32_t kAccessDenied = 0x80070005;  // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kInvalidData = 0x8007000D;   // ERROR_INVALID_DATA
inline constexpr std::uint32_t kFileNotFound = 0x80070002;  // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t kDiskFull = 0x80070070;      // ERROR_DISK_FULL
inline constexpr std::uint32_t kUnspecified = 0x80004005;   // E_FAIL

struct PlatformError {
    std::string message;  // may be empty: the detail is then the code alone
    std::uint32_t code = kUnspecified;

    // "message (0xXXXXXXXX)", or "(0xXXXXXXXX)" alone when there is no message.
    std::string detail() const;

    // Builders for the common failures.
    static PlatformError invalid_data();  // "The data is invalid."
    static PlatformError from_errno(int err, const std::string& what);
};

}  // namespace quillery::platform
