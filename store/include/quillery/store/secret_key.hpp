#pragma once
// SecretKey: 32 bytes of key material, zeroed (OPENSSL_cleanse) when destroyed
// or moved from. Never copied by accident: copies are made with clone().
#include <array>
#include <cstdint>
#include <span>

namespace quillery::crypto {

class SecretKey {
public:
    static constexpr std::size_t kSize = 32;

    SecretKey() = default;  // all zeros
    explicit SecretKey(std::span<const std::uint8_t, kSize> bytes);
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    ~SecretKey();

    SecretKey clone() const { return SecretKey(std::span<const std::uint8_t, kSize>(bytes_)); }
    // Overwrites the key with zeros.
    void wipe();

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return kSize; }
    std::span<std::uint8_t, kSize> bytes() { return bytes_; }
    std::span<const std::uint8_t, kSize> bytes() const { return bytes_; }

    // Constant-time comparison.
    bool equals(const SecretKey& other) const;

private:
    std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace quillery::crypto
