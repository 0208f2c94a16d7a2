#pragma once
// Sealing of data to the current user under a key file of their own.
//
// Blobs are AES-256-GCM under a random 32-byte key that belongs to the user and
// lives in ${XDG_CONFIG_HOME:-~/.config}/quillery/data-protection.key (folder
// 0700, file 0600), never beside the data. The key is made only by
// create_user_key, which the note store calls when it is about to seal and
// holds nothing sealed yet; sealing and opening never make one, so a lost key
// file is reported (key_missing_error) instead of being silently replaced. Two
// processes racing on a first start agree on one key because the file is
// published with link(2), which never replaces an existing file, and the
// folder is flushed before the key is used.
//
// Blob layout: version byte 0x01, 12-byte nonce, ciphertext, 16-byte tag.
// A blob that was tampered with, is truncated, or was sealed under another
// key fails as invalid_data. A key file readable by group or others, or owned
// by another user, is refused (kAccessDenied). Failures speak of the key file
// as "it"; the caller names the file.
//
// Empty input needs no special case here; callers that must store empty
// values as empty do that themselves.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillery/platform/error.hpp"
#include "quillery/platform/result.hpp"

namespace quillery::platform {

using Bytes = std::vector<std::uint8_t>;

// Seals `plain` under the user's key; fails with key_missing_error when there
// is no key file.
Result<Bytes, PlatformError> protect_data(std::span<const std::uint8_t> plain);

// Opens a blob made by protect_data under the same user's key.
Result<Bytes, PlatformError> unprotect_data(std::span<const std::uint8_t> blob);

// Loads and checks the user's key once, and lets protect_data and
// unprotect_data on this thread use it until the hold ends, so that sealing or
// opening many blobs in a row does not read the key file for each. When the
// key cannot be loaded nothing is held and each call loads it as usual (and
// reports why it cannot).
class KeyHold {
public:
    KeyHold();
    ~KeyHold();
    KeyHold(const KeyHold&) = delete;
    KeyHold& operator=(const KeyHold&) = delete;
    bool held() const { return held_; }
    // Why nothing is held (none while held).
    const std::optional<PlatformError>& error() const { return error_; }

private:
    friend class BlobOpener;
    std::optional<PlatformError> error_;
    std::array<std::uint8_t, 32> bytes_{};
    const std::array<std::uint8_t, 32>* outer_;
    bool held_ = false;
};

// Opens many blobs under the key of a hold with one cipher context, set up
// once, and writes each plain text straight into a text buffer. One opener
// serves one thread at a time; threads that open together each take their
// own. Opens exactly what unprotect_data opens, with the same failures.
class BlobOpener {
public:
    // The hold must hold a key and outlive the opener.
    explicit BlobOpener(const KeyHold& hold);
    ~BlobOpener();
    BlobOpener(const BlobOpener&) = delete;
    BlobOpener& operator=(const BlobOpener&) = delete;

    // Replaces `out` with the plain bytes of `blob`; on failure `out` is
    // wiped and emptied.
    Result<void, PlatformError> open(std::span<const std::uint8_t> blob, std::string& out);

private:
    const KeyHold& hold_;
    void* ctx_ = nullptr;  // EVP_CIPHER_CTX with the cipher and key set
};

// Whether the key file exists (whatever its state).
Result<bool, PlatformError> user_key_exists();

// Makes and publishes a new key unless a key file exists already. Never
// replaces a key file.
Result<void, PlatformError> create_user_key();

// The failure for a key file that is not there: says to restore it. Its code
// is kFileNotFound.
PlatformError key_missing_error();

// The folder that holds the user's key: ${XDG_CONFIG_HOME}/quillery when
// XDG_CONFIG_HOME is an absolute path, else ~/.config/quillery.
Result<std::filesystem::path, PlatformError> key_folder();

// The key file inside key_folder().
Result<std::filesystem::path, PlatformError> key_file();

}  // namespace quillery::platform
