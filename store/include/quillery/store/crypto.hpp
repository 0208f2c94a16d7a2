#pragma once
// Sealing of note bodies and the vault's key material. No state: every
// function depends only on its arguments and the system random source.
//
// Formats:
//   plain sealed body   data-protection blob of the UTF-8 text; an empty body is
//                       zero bytes, without a blob
//   AES-256-GCM payload 12-byte nonce | ciphertext | 16-byte tag (>= 28 bytes)
//   locked sealed body  data-protection blob of the payload of the text under
//                       the vault's data key (never empty)
//   wrapped data key    data-protection blob of the payload of the 32-byte
//                       data key under a key-encryption key
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillery/platform/error.hpp"
#include "quillery/platform/result.hpp"
#include "quillery/store/errors.hpp"
#include "quillery/store/secret_key.hpp"

namespace quillery::crypto {

using Bytes = std::vector<std::uint8_t>;
template <class T>
using CryptoResult = Result<T, CryptoError>;

// Argon2id parameters of derive_key.
inline constexpr std::uint32_t kArgon2MemoryKiB = 65536;
inline constexpr std::uint32_t kArgon2Passes = 3;
inline constexpr std::uint32_t kArgon2Lanes = 1;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kPayloadOverhead = kNonceSize + kTagSize;

// Recovery keys: "QUILLERY-XXXX-XXXX-XXXX-XXXX" over this alphabet.
inline constexpr std::string_view kRecoveryAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr std::string_view kRecoveryPrefix = "QUILLERY";

// The errors of a failed seal or open under the user's key file: their
// detail reads "{key file} could not seal this note: {why}" (or "open").
CryptoError protect_failure(const platform::PlatformError& e);
CryptoError unprotect_failure(const platform::PlatformError& e);

// Seals to the current user; empty input gives empty output without sealing.
CryptoResult<Bytes> dpapi_protect(std::span<const std::uint8_t> data);
// Opens what dpapi_protect sealed; empty input gives empty output.
CryptoResult<Bytes> dpapi_unprotect(std::span<const std::uint8_t> data);

// Seals a plain body: dpapi_protect over its UTF-8 bytes.
CryptoResult<Bytes> seal_plain_body(std::string_view body);
// Opens a plain sealed body to its text (UnprotectFailed, Utf8Decode).
CryptoResult<std::string> decrypt_body(std::span<const std::uint8_t> sealed);

// AES-256-GCM with a fresh random nonce, no associated data.
CryptoResult<Bytes> aes_gcm_encrypt(const SecretKey& key, std::span<const std::uint8_t> plain);
// InvalidFormat "Ciphertext payload is too short for AES-256-GCM" under 28
// bytes; Aead when the tag does not verify.
CryptoResult<Bytes> aes_gcm_decrypt(const SecretKey& key, std::span<const std::uint8_t> payload);

CryptoResult<Bytes> encrypt_locked_body(const SecretKey& data_key, std::string_view body);
CryptoResult<std::string> decrypt_locked_body(const SecretKey& data_key, std::span<const std::uint8_t> sealed);

// Argon2id (v19, 64 MiB, 3 passes, 1 lane, 32 bytes). InvalidFormat "Salt must
// be at least 8 bytes" for a shorter salt. Costs 64 MiB: never on the UI thread.
CryptoResult<SecretKey> derive_key(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt);

// Wrapping is aes_gcm_encrypt of the data key then dpapi_protect; this is the
// reverse. A wrong key-encryption key fails as Aead; a plaintext that is not
// 32 bytes as InvalidFormat "Unwrapped key has invalid length: N".
CryptoResult<SecretKey> unwrap_data_key(const SecretKey& kek, std::span<const std::uint8_t> wrapped);
// The forward direction, for the PIN commands.
CryptoResult<Bytes> wrap_data_key(const SecretKey& kek, const SecretKey& data_key);

// A fresh recovery key, "QUILLERY-" and four groups of four symbols.
std::string generate_recovery_key();
// Trims white space, upper-cases, deletes tabs, line breaks, spaces and "-",
// and removes one leading "QUILLERY".
std::string normalize_recovery_key(std::string_view entered);
// InvalidFormat "Recovery key cannot be empty" when nothing is left after
// normalising; else derive_key over the normalised text.
CryptoResult<SecretKey> derive_key_from_recovery_key(std::string_view entered, std::span<const std::uint8_t> salt);

}  // namespace quillery::crypto
