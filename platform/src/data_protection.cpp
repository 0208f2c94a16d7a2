/*
 * Seals and opens blobs with AES-256-GCM and manages the key file they depend on. protect_data and
 * unprotect_data get their key through load_user_key, which copies the one a KeyHold has published
 * in a thread-local pointer, or else reads and checks the file. BlobOpener takes the key straight
 * from its hold once and then changes just the nonce for each blob. Keys are made in
 * create_user_key alone, so a key file must be in place before anything can be sealed.
 */
#include "quillery/platform/data_protection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "quillery/platform/folders.hpp"
#include "quillery/platform/random.hpp"

namespace quillery::platform {
namespace {

constexpr std::uint8_t kBlobVersion = 1;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// What a blob carries beyond its ciphertext: 1 + 12 + 16 = 29 bytes. Sealed empty input is
// therefore exactly 29 bytes long, and anything shorter is refused.
constexpr std::size_t kBlobOverhead = 1 + kNonceSize + kTagSize;

// The user's key, wiped when it goes out of scope.
struct UserKey {
    std::array<std::uint8_t, kKeySize> bytes{};
    UserKey() = default;
    UserKey(const UserKey&) = delete;
    UserKey& operator=(const UserKey&) = delete;
    ~UserKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Closes its descriptor on every way out of a scope. It cannot be copied, since two owners would
// close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Tests the open descriptor rather than the path, so the file that passes the checks is the very
// one whose bytes are read.
Result<void, PlatformError> read_key(int fd, UserKey& key) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(PlatformError::from_errno(errno, "cannot read it"));
    if (!S_ISREG(st.st_mode)) {
        return fail(PlatformError{"it is not a regular file.", kAccessDenied});
    }
    if (st.st_uid != ::geteuid()) {
        return fail(
            PlatformError{"it belongs to another user; Quillery uses only a key file of your own.", kAccessDenied});
    }
    // The mask keeps the group and other bits: mode 0600 leaves 0 and passes, while 0640 leaves
    // 040 and is refused.
    if ((st.st_mode & 077) != 0) {
        return fail(
            PlatformError{"it is open to other users; allow only its owner (chmod 600) and try again.", kAccessDenied});
    }
    // read(2) may deliver fewer bytes than asked or be interrupted by a signal, so it is repeated
    // until the key is full or the file ends.
    std::size_t got = 0;
    while (got < kKeySize) {
        ssize_t n = ::read(fd, key.bytes.data() + got, kKeySize - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(PlatformError::from_errno(errno, "cannot read it"));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The file must end right after the key. A 31-byte file stops the loop early and a 33-byte one
    // yields an extra byte here; both count as damaged.
    std::uint8_t extra = 0;
    if (got != kKeySize || ::read(fd, &extra, 1) != 0) {
        return fail(PlatformError{"it is damaged.", kInvalidData});
    }
    return {};
}

// Flushes the folder's own entries, because fsync on a file does not by itself make a new name for
// it durable.
Result<void, PlatformError> sync_folder(const std::filesystem::path& folder) {
    int raw = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0) return fail(PlatformError::from_errno(errno, "cannot write its folder " + folder.string()));
    Fd fd(raw);
    if (::fsync(fd.get()) != 0)
        return fail(PlatformError::from_errno(errno, "cannot write its folder " + folder.string()));
    return {};
}

// Writes a fresh key to a private temporary file and publishes it under
// `path` with link(2), which fails if another process published one first.
// Returns true when our key was published.
Result<bool, PlatformError> publish_new_key(const std::filesystem::path& path) {
    UserKey fresh;
    if (auto r = fill_random(fresh.bytes); !r) return fail(std::move(r).error());
    // The temporary file sits in the key's own folder because link(2) cannot cross file systems.
    // mkostemp overwrites the X's in place, so temp then holds the real name for link and unlink.
    std::string temp = path.string() + ".tmp-XXXXXX";
    int raw = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
    if (raw < 0) return fail(PlatformError::from_errno(errno, "cannot create it"));
    Fd fd(raw);
    auto drop_temp = [&] { ::unlink(temp.c_str()); };
    std::size_t written = 0;
    while (written < kKeySize) {
        ssize_t n = ::write(fd.get(), fresh.bytes.data() + written, kKeySize - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before drop_temp, whose unlink may change errno.
            int err = errno;
            drop_temp();
            return fail(PlatformError::from_errno(err, "cannot write it"));
        }
        written += static_cast<std::size_t>(n);
    }
    // The bytes are flushed before the link is made, so that a crash cannot leave the published
    // name pointing at key bytes that never reached the disk.
    if (::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0) {
        int err = errno;
        drop_temp();
        return fail(PlatformError::from_errno(err, "cannot write it"));
    }
    if (::link(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        drop_temp();
        // Another process already holds the name: our key is dropped, and the caller gets false
        // rather than a failure.
        if (err == EEXIST) return false;
        return fail(PlatformError::from_errno(err, "cannot create it"));
    }
    // Removes just the temporary name; the file lives on under `path`.
    drop_temp();
    // The new name must reach the disk before anything is sealed under it:
    // after a power cut, sealed bodies without their key are lost for good.
    if (auto r = sync_folder(path.parent_path()); !r) return fail(std::move(r).error());
    return true;
}

// An error from create_directories is not looked at, since missing parents make the mkdir below
// fail and that failure is reported. A folder that exists already is accepted with its mode
// unchanged.
Result<void, PlatformError> ensure_key_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(PlatformError::from_errno(errno, "cannot create its folder " + folder.string()));
    }
    return {};
}

// The key of the innermost KeyHold alive on this thread, if any.
thread_local const std::array<std::uint8_t, kKeySize>* t_held_key = nullptr;

// A held key was checked when its hold began, so changes to the key file go unnoticed on this
// thread until the hold ends.
Result<void, PlatformError> load_user_key(UserKey& key) {
    if (t_held_key) {
        key.bytes = *t_held_key;
        return {};
    }
    auto path = key_file();
    if (!path) return fail(std::move(path).error());
    // O_NOFOLLOW makes the open fail with ELOOP when the key file itself is a symbolic link; links
    // among the folders above it are still followed.
    int raw = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (raw >= 0) {
        Fd fd(raw);
        return read_key(fd.get(), key);
    }
    if (errno == ELOOP) {
        return fail(PlatformError{"it is a symbolic link; Quillery refuses it.", kAccessDenied});
    }
    // A missing key is never replaced here: a new key could not open what the
    // old one sealed, and would seal new data that the old one cannot open.
    if (errno == ENOENT) return fail(key_missing_error());
    return fail(PlatformError::from_errno(errno, "cannot open it"));
}

}  // namespace

// Inside another hold, load_user_key copies the outer hold's key without touching the file. The
// thread's pointer is changed only after a successful load, so a failed hold leaves an outer one
// in force.
KeyHold::KeyHold() : outer_(t_held_key) {
    UserKey key;
    if (auto r = load_user_key(key); !r) {
        error_ = std::move(r).error();
        return;
    }
    bytes_ = key.bytes;
    held_ = true;
    t_held_key = &bytes_;
}

// Puts back the pointer found at construction, so holds must end on the thread that began them and
// in reverse order. The pointer moves away before the bytes it led to are wiped.
KeyHold::~KeyHold() {
    if (held_) t_held_key = outer_;
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

// Sets cipher and key but no nonce, which open supplies for each blob. If any step fails, ctx_
// stays null and open reports the failure.
BlobOpener::BlobOpener(const KeyHold& hold) : hold_(hold) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx && hold.held() && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, hold.bytes_.data(), nullptr) == 1) {
        ctx_ = ctx;
    } else {
        EVP_CIPHER_CTX_free(ctx);
    }
}

BlobOpener::~BlobOpener() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

Result<void, PlatformError> BlobOpener::open(std::span<const std::uint8_t> blob, std::string& out) {
    // Wipes before clearing, because clear() leaves the old characters in the buffer.
    // EVP_DecryptUpdate writes plain text before the tag has been checked, so after a mismatch
    // `out` holds bytes that must not be used.
    auto refuse = [&out](PlatformError e) -> Result<void, PlatformError> {
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return fail(std::move(e));
    };
    // The size test comes first: it makes blob[0] readable and keeps the subtraction for in_size
    // from wrapping below zero.
    if (blob.size() < kBlobOverhead || blob[0] != kBlobVersion) return refuse(PlatformError::invalid_data());
    if (!ctx_) {
        if (hold_.error()) return refuse(*hold_.error());
        return refuse(PlatformError{"the decryption failed.", kUnspecified});
    }
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
    const std::uint8_t* nonce = blob.data() + 1;
    const std::uint8_t* in = nonce + kNonceSize;
    const std::size_t in_size = blob.size() - kBlobOverhead;
    std::array<std::uint8_t, kTagSize> tag{};
    std::memcpy(tag.data(), in + in_size, kTagSize);
    out.resize(in_size);
    std::uint8_t scratch = 0;
    auto* plain = in_size == 0 ? &scratch : reinterpret_cast<std::uint8_t*>(out.data());
    int len = 0;
    int final_len = 0;
    // The key schedule stays; only the nonce is new.
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_DecryptUpdate(ctx, plain, &len, in, static_cast<int>(in_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx, plain + len, &final_len) != 1) {
        return refuse(PlatformError::invalid_data());
    }
    return {};
}

Result<std::filesystem::path, PlatformError> key_folder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        return std::filesystem::path(config) / "quillery";
    }
    auto home = home_folder();
    if (!home) return fail(PlatformError{"there is no home folder to keep it in.", kFileNotFound});
    return *home / ".config" / "quillery";
}

Result<std::filesystem::path, PlatformError> key_file() {
    auto folder = key_folder();
    if (!folder) return folder;
    return *folder / "data-protection.key";
}

PlatformError key_missing_error() {
    return {
        "it is missing. Restore it from your backup to open your notes; Quillery makes no new key while notes "
        "sealed with the old one remain.",
        kFileNotFound};
}

Result<bool, PlatformError> user_key_exists() {
    auto path = key_file();
    if (!path) return fail(std::move(path).error());
    struct stat st {};
    // lstat does not follow links, so even a dangling symbolic link counts as existing, just as
    // link(2) would find the name taken.
    if (::lstat(path->c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(PlatformError::from_errno(errno, "cannot open it"));
}

// Does not look for an existing key first; link(2) decides in one step whether the new key gets
// the name, leaving no gap between a test and the creation.
Result<void, PlatformError> create_user_key() {
    auto path = key_file();
    if (!path) return fail(std::move(path).error());
    if (auto r = ensure_key_folder(path->parent_path()); !r) return r;
    // Losing the race to another process that publishes first is fine: its
    // key is the one everybody uses.
    auto published = publish_new_key(*path);
    if (!published) return fail(std::move(published).error());
    return {};
}

Result<Bytes, PlatformError> protect_data(std::span<const std::uint8_t> plain) {
    UserKey key;
    if (auto r = load_user_key(key); !r) return fail(std::move(r).error());
    // EVP takes lengths as int. The limit of 2147483647 - 29 = 2147483618 plain bytes keeps the
    // whole blob within that range.
    if (plain.size() > static_cast<std::size_t>(INT32_MAX) - kBlobOverhead) return fail(PlatformError::invalid_data());

    // The parts are written in place. For 5 plain bytes the blob has 34: nonce from offset 1,
    // ciphertext from 13, tag from 18.
    Bytes blob(kBlobOverhead + plain.size());
    blob[0] = kBlobVersion;
    std::uint8_t* nonce = blob.data() + 1;
    std::uint8_t* out = nonce + kNonceSize;
    std::uint8_t* tag = out + plain.size();
    // GCM breaks down when a nonce repeats under one key, so every blob draws a fresh one.
    if (auto r = fill_random({nonce, kNonceSize}); !r) return fail(std::move(r).error());

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int final_len = 0;
    static const std::uint8_t kNothing = 0;
    // GCM ciphertext is as long as its plain text, so `out` needs no padding room. The tag can be
    // fetched only after EVP_EncryptFinal_ex has completed it.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out, &len, plain.empty() ? &kNothing : plain.data(),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + len, &final_len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
        return fail(PlatformError{"the encryption failed.", kUnspecified});
    }
    return blob;
}

Result<Bytes, PlatformError> unprotect_data(std::span<const std::uint8_t> blob) {
    if (blob.size() < kBlobOverhead || blob[0] != kBlobVersion) return fail(PlatformError::invalid_data());
    UserKey key;
    if (auto r = load_user_key(key); !r) return fail(std::move(r).error());

    const std::uint8_t* nonce = blob.data() + 1;
    const std::uint8_t* in = nonce + kNonceSize;
    std::size_t in_size = blob.size() - kBlobOverhead;
    // Copied because EVP_CIPHER_CTX_ctrl wants a pointer to non-const, while the blob is
    // read-only.
    std::array<std::uint8_t, kTagSize> tag{};
    std::memcpy(tag.data(), in + in_size, kTagSize);

    Bytes plain(in_size);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int final_len = 0;
    std::uint8_t scratch = 0;
    // An empty vector may give a null pointer, and EVP takes a null output to mean that the input
    // is additional authenticated data.
    std::uint8_t* out = plain.empty() ? &scratch : plain.data();
    // The tag must be set before EVP_DecryptFinal_ex, which does the comparison and so decides
    // whether `plain` may be returned.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &len, in, static_cast<int>(in_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + len, &final_len) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail(PlatformError::invalid_data());
    }
    return plain;
}

}  // namespace quillery::platform
