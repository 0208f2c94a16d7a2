/*
 * Builds platform errors and their wording, sorting errno values into the few codes callers can
 * tell apart and joining the system's description to the caller's words.
 */
#include "quillery/platform/error.hpp"

#include <cerrno>
#include <cstring>

namespace quillery::platform {

std::string PlatformError::detail() const { return message.empty() ? "an unknown failure." : message; }

PlatformError PlatformError::invalid_data() {
    return {"it was sealed with another key, or changed since.", kInvalidData};
}

PlatformError PlatformError::from_errno(int err, const std::string& what) {
    // Values not listed below, such as EIO, stay kUnspecified; the message still describes them.
    Failure code = kUnspecified;
    switch (err) {
        case EACCES:
        case EPERM:
        case EROFS:
            code = kAccessDenied;
            break;
        case ENOENT:
            code = kFileNotFound;
            break;
        case ENOSPC:
        case EDQUOT:
            code = kDiskFull;
            break;
        default:
            break;
    }
    return {what + ": " + std::strerror(err) + ".", code};
}

}  // namespace quillery::platform
