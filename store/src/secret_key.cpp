/*
 * Holds kSize key bytes, wiping the source after a move and its own bytes on destruction.
 */
#include "quillery/store/secret_key.hpp"

#include <openssl/crypto.h>

#include <cstring>

namespace quillery::crypto {

SecretKey::SecretKey(std::span<const std::uint8_t, kSize> bytes) { std::memcpy(bytes_.data(), bytes.data(), kSize); }

SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    // Without this test a self-move would wipe the key.
    if (this != &other) {
        bytes_ = other.bytes_;
        other.wipe();
    }
    return *this;
}

SecretKey::~SecretKey() { wipe(); }

// OPENSSL_cleanse is not optimised away, as a plain memset before destruction could be.
void SecretKey::wipe() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

// CRYPTO_memcmp takes the same time wherever the bytes differ.
bool SecretKey::equals(const SecretKey& other) const {
    return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), kSize) == 0;
}

}  // namespace quillery::crypto
