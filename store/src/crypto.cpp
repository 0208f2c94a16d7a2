/*
 * Seals and opens note bodies and the vault's data key. Everything stored passes through the
 * platform's data protection as the outer layer; locked bodies and wrapped data keys have an
 * AES-256-GCM layer inside it, under a key the caller supplies. Opening peels the layers in
 * reverse, and text is checked as UTF-8 last. Keys can be derived from a secret and salt with
 * Argon2id, and a typed recovery key is first brought to one spelling so that it derives the same
 * key each time.
 */
#include "quillery/store/crypto.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>

#include "quillery/platform/data_protection.hpp"
#include "quillery/platform/random.hpp"
#include "quillery/store/unicode.hpp"

namespace quillery::crypto {
namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Moves the bytes into a text after checking they are UTF-8.
CryptoResult<std::string> to_text(Bytes&& bytes) {
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto bad = unicode::validate_utf8(view)) return fail(CryptoError::utf8_decode(bad->to_string()));
    return std::string(view);
}

// Zeroes a buffer's whole allocation before it is released.
void wipe(Bytes& bytes) {
    // Growing to the capacity first brings bytes left behind by an earlier, longer content into
    // reach, and needs no reallocation. OPENSSL_cleanse is used because a plain memset before
    // release may be optimised away. Afterwards size() is 0, so read any length beforehand.
    bytes.resize(bytes.capacity());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

std::string key_failure(std::string_view verb, const platform::PlatformError& e) {
    auto path = platform::key_file();
    std::string where = path ? path->string() + " " : std::string();
    return where + "could not " + std::string(verb) + " this note: " + e.detail();
}

}  // namespace

CryptoError protect_failure(const platform::PlatformError& e) {
    return CryptoError::protect_failed(key_failure("seal", e));
}

CryptoError unprotect_failure(const platform::PlatformError& e) {
    return CryptoError::unprotect_failed(key_failure("open", e));
}

// Empty input gives an empty blob without calling the platform, and dpapi_unprotect mirrors this,
// so an empty plain body survives the round trip.
CryptoResult<Bytes> dpapi_protect(std::span<const std::uint8_t> data) {
    if (data.empty()) return Bytes{};
    auto sealed = platform::protect_data(data);
    if (!sealed) return fail(protect_failure(sealed.error()));
    return std::move(*sealed);
}

CryptoResult<Bytes> dpapi_unprotect(std::span<const std::uint8_t> data) {
    if (data.empty()) return Bytes{};
    auto opened = platform::unprotect_data(data);
    if (!opened) return fail(unprotect_failure(opened.error()));
    return std::move(*opened);
}

CryptoResult<Bytes> seal_plain_body(std::string_view body) { return dpapi_protect(as_bytes(body)); }

CryptoResult<std::string> decrypt_body(std::span<const std::uint8_t> sealed) {
    auto plain = dpapi_unprotect(sealed);
    if (!plain) return fail(std::move(plain).error());
    return to_text(std::move(*plain));
}

CryptoResult<Bytes> aes_gcm_encrypt(const SecretKey& key, std::span<const std::uint8_t> plain) {
    // EVP takes lengths as int; leaving room for the overhead keeps the whole payload within that
    // range too.
    if (plain.size() > static_cast<std::size_t>(INT32_MAX) - kPayloadOverhead) {
        return fail(CryptoError::aead("plaintext is too long"));
    }
    // The layout is nonce, ciphertext, tag, and aes_gcm_decrypt relies on it. GCM ciphertext is as
    // long as the plaintext, so the size is known before encrypting.
    Bytes out(kNonceSize + plain.size() + kTagSize);
    std::uint8_t* nonce = out.data();
    std::uint8_t* cipher = nonce + kNonceSize;
    std::uint8_t* tag = cipher + plain.size();
    // Each call needs a fresh nonce: using one twice under the same key breaks GCM's secrecy and
    // its authentication.
    if (!platform::fill_random({nonce, kNonceSize})) return fail(CryptoError::aead("the random source failed"));

    static const std::uint8_t kNothing = 0;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int final_len = 0;
    // The cipher is chosen first, then key and nonce are set. No nonce length is given, so
    // kNonceSize has to equal OpenSSL's GCM default of 12. The tag can be fetched only after the
    // final call.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher, &len, plain.empty() ? &kNothing : plain.data(),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher + len, &final_len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
        return fail(CryptoError::aead("encryption failed"));
    }
    return out;
}

CryptoResult<Bytes> aes_gcm_decrypt(const SecretKey& key, std::span<const std::uint8_t> payload) {
    // Keeps the subtraction for cipher_size from wrapping below zero. A payload of exactly the
    // overhead passes and is an empty plaintext.
    if (payload.size() < kPayloadOverhead) {
        return fail(CryptoError::invalid_format("Ciphertext payload is too short for AES-256-GCM"));
    }
    const std::uint8_t* nonce = payload.data();
    const std::uint8_t* cipher = nonce + kNonceSize;
    std::size_t cipher_size = payload.size() - kPayloadOverhead;
    std::array<std::uint8_t, kTagSize> tag{};
    std::memcpy(tag.data(), cipher + cipher_size, kTagSize);

    Bytes plain(cipher_size);
    std::uint8_t scratch = 0;
    // An empty vector may give a null pointer, and EVP treats a null output as a request to take
    // the input as associated data.
    std::uint8_t* out = plain.empty() ? &scratch : plain.data();
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int final_len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &len, cipher, static_cast<int>(cipher_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + len, &final_len) != 1) {
        // The update call has already written plaintext that only the final call checks against
        // the tag, so on failure it must not be left behind.
        wipe(plain);
        return fail(CryptoError::aead("authentication failed"));
    }
    return plain;
}

CryptoResult<Bytes> encrypt_locked_body(const SecretKey& data_key, std::string_view body) {
    auto payload = aes_gcm_encrypt(data_key, as_bytes(body));
    if (!payload) return fail(std::move(payload).error());
    return dpapi_protect(*payload);
}

// A wrong data key shows up as an AEAD authentication error, while a failure of the outer layer is
// reported before the key is tried.
CryptoResult<std::string> decrypt_locked_body(const SecretKey& data_key, std::span<const std::uint8_t> sealed) {
    auto payload = dpapi_unprotect(sealed);
    if (!payload) return fail(std::move(payload).error());
    auto plain = aes_gcm_decrypt(data_key, *payload);
    if (!plain) return fail(std::move(plain).error());
    return to_text(std::move(*plain));
}

// The passes, memory, lanes and salt all shape the result: change one and the same secret gives
// another key, which no longer opens what was wrapped before. An empty secret is accepted here;
// callers that forbid it must check first.
CryptoResult<SecretKey> derive_key(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt) {
    if (salt.size() < 8) return fail(CryptoError::invalid_format("Salt must be at least 8 bytes"));
    SecretKey key;
    static const std::uint8_t kNothing = 0;
    int rc =
        argon2id_hash_raw(kArgon2Passes, kArgon2MemoryKiB, kArgon2Lanes, secret.empty() ? &kNothing : secret.data(),
                          secret.size(), salt.data(), salt.size(), key.data(), key.size());
    if (rc != ARGON2_OK) {
        key.wipe();
        return fail(CryptoError::key_derivation(argon2_error_message(rc)));
    }
    return key;
}

CryptoResult<SecretKey> unwrap_data_key(const SecretKey& kek, std::span<const std::uint8_t> wrapped) {
    auto payload = dpapi_unprotect(wrapped);
    if (!payload) return fail(std::move(payload).error());
    auto plain = aes_gcm_decrypt(kek, *payload);
    wipe(*payload);
    if (!plain) return fail(std::move(plain).error());
    // Authentication proves the bytes are unchanged, not that there are enough of them for the
    // fixed-size span below.
    if (plain->size() != SecretKey::kSize) {
        std::size_t length = plain->size();
        wipe(*plain);
        return fail(CryptoError::invalid_format("Unwrapped key has invalid length: " + std::to_string(length)));
    }
    SecretKey key(std::span<const std::uint8_t, SecretKey::kSize>(plain->data(), SecretKey::kSize));
    wipe(*plain);
    return key;
}

CryptoResult<Bytes> wrap_data_key(const SecretKey& kek, const SecretKey& data_key) {
    auto payload = aes_gcm_encrypt(kek, data_key.bytes());
    if (!payload) return fail(std::move(payload).error());
    auto sealed = dpapi_protect(*payload);
    wipe(*payload);
    return sealed;
}

std::string generate_recovery_key() {
    std::string symbols;
    while (symbols.size() < 16) {
        std::array<std::uint8_t, 32> draw{};
        platform::fill_random_or_abort(draw);
        // For example, byte 100 picks symbol 100 % 31 = 7. On average 31 of the 32 bytes are
        // usable, so one draw nearly always yields the 16 symbols; the outer loop covers the rest.
        for (std::uint8_t b : draw) {
            // 248 = 8 * 31: dropping larger bytes keeps every symbol equally likely.
            if (b >= 248 || symbols.size() >= 16) continue;
            symbols += kRecoveryAlphabet[b % kRecoveryAlphabet.size()];
        }
        OPENSSL_cleanse(draw.data(), draw.size());
    }
    std::string out = std::string(kRecoveryPrefix);
    for (int group = 0; group < 4; ++group) out += "-" + symbols.substr(static_cast<std::size_t>(group) * 4, 4);
    OPENSSL_cleanse(symbols.data(), symbols.size());
    return out;
}

// The prefix is removed last, once case and separators no longer matter, so it may be typed in
// lower case, followed by a dash or space, or left out. For example, " ab-cd 12 " becomes
// "ABCD12".
std::string normalize_recovery_key(std::string_view entered) {
    std::string upper = unicode::to_upper(unicode::trim(entered));
    std::string out;
    // Reserving the full size keeps the string from reallocating and leaving partial copies of the
    // key in freed memory.
    out.reserve(upper.size());
    for (char c : upper) {
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-') continue;
        out += c;
    }
    OPENSSL_cleanse(upper.data(), upper.size());
    if (out.starts_with(kRecoveryPrefix)) out.erase(0, kRecoveryPrefix.size());
    return out;
}

CryptoResult<SecretKey> derive_key_from_recovery_key(std::string_view entered, std::span<const std::uint8_t> salt) {
    std::string normalized = normalize_recovery_key(entered);
    // Tested after normalising, so dashes alone or the bare prefix are refused as well.
    if (normalized.empty()) return fail(CryptoError::invalid_format("Recovery key cannot be empty"));
    auto key = derive_key(as_bytes(normalized), salt);
    OPENSSL_cleanse(normalized.data(), normalized.size());
    return key;
}

}  // namespace quillery::crypto
