#include "quillery/platform/error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillery::platform {

std::string PlatformError::detail() const {
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "(0x%08X)", static_cast<unsigned>(code));
    if (message.empty()) return code_text;
    return message + " " + code_text;
}

PlatformError PlatformError::invalid_data() { return {"The data is invalid.", kInvalidData}; }

PlatformError PlatformError::from_errno(int err, const std::string& what) {
    std::uint32_t code = kUnspecified;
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
