/*
 * Makes random version 4 UUIDs and converts them between 16 bytes and text. A new one starts as
 * random bytes, has its six fixed bits forced and goes through the formatter; parsing strips an
 * optional wrapper, then leaves the digits to one strict hex reader.
 */
#include "quillery/store/uuid.hpp"

#include "quillery/platform/random.hpp"

namespace quillery::uuid {

std::string new_v4() {
    Bytes b{};
    platform::fill_random_or_abort(b);
    // The low nibble stays random: 0xAB becomes 0x4B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    // Forces the top two bits to 10, so 0xFF becomes 0xBF and the fourth group starts with 8, 9, a
    // or b.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return to_string(b);
}

std::string to_string(const Bytes& b) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0F];
    }
    return out;
}

namespace {
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Bytes> parse_hex(std::string_view s, bool hyphenated) {
    Bytes out{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (s[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Guards both the read of s[i + 1] and the write to out[byte].
        if (i + 1 >= s.size() || byte >= out.size()) return std::nullopt;
        int hi = hex(s[i]);
        int lo = hex(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    if (byte != out.size()) return std::nullopt;
    return out;
}
}  // namespace

std::optional<Bytes> parse(std::string_view text) {
    constexpr std::string_view kUrn = "urn:uuid:";
    // The prefix matches in lower case only, and its exact length leaves no room for braces inside
    // it.
    if (text.size() == 36 + kUrn.size() && text.substr(0, kUrn.size()) == kUrn) text.remove_prefix(kUrn.size());
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() == 36) return parse_hex(text, true);
    if (text.size() == 32) return parse_hex(text, false);
    return std::nullopt;
}

}  // namespace quillery::uuid
