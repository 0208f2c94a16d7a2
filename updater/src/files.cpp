/*
 * Chooses the folder and file name for a downloaded installer, makes the folder private, and
 * hashes a file from disk. The download uses the first three; the hand-over calls the hash just
 * before it starts the installer. Failures come back as an IoError or an empty optional.
 */
#include "quillery/updater/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "quillery/updater/sha256.hpp"

namespace quillery::updater {

std::filesystem::path download_folder(const std::filesystem::path& temp_dir) {
    std::filesystem::path base = temp_dir;
    if (base.empty()) {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
    }
    return base / "quillery-updates";
}

Result<void, IoError> make_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    // An existing entry is accepted here, and the lstat below refuses it if it is a link, a file
    // or another user's folder.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(IoError::from_errno(errno));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return fail(IoError::from_errno(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return fail(IoError{std::error_code(EACCES, std::generic_category()),
                            "The update folder " + folder.string() + " is not a private folder of this user"});
    }
    // A folder at 0755 gives 0755 & 077 = 055 and is narrowed; one at 0700 gives 0 and is left.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return fail(IoError::from_errno(errno));
    return {};
}

std::string installer_file_name(std::string_view url) {
    auto slash = url.rfind('/');
    std::string_view segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
    // "/a/Setup.exe" gives "Setup.exe"; "/a/Setup.exe?x=1" does not end in .exe and gets the fixed
    // name.
    bool plain = segment.size() >= 4 && url.ends_with(".exe") &&
                 segment.find_first_of(std::string_view("\\:\0", 3)) == std::string_view::npos;
    return plain ? std::string(segment) : std::string("Quillery_setup.exe");
}

std::optional<std::string> file_sha256(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    struct stat st {};
    // Checked on the open descriptor, so the type belongs to the file that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    Sha256 sha;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        sha.update({buffer, static_cast<std::size_t>(n)});
    }
    return sha.hex();
}

}  // namespace quillery::updater
