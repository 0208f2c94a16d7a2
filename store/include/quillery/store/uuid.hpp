#pragma once
// UUID version 4 identifiers from the system random source.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillery::uuid {

using Bytes = std::array<std::uint8_t, 16>;

// A new version 4 (random) UUID as lower-case hyphenated text.
std::string new_v4();

// Reads a UUID in any of the usual text forms: hyphenated
// (8-4-4-4-12), 32 hexadecimal digits, in braces, or with the "urn:uuid:"
// prefix; either case. None when the text is none of these.
std::optional<Bytes> parse(std::string_view text);

// Lower-case hyphenated text of the bytes.
std::string to_string(const Bytes& bytes);

}  // namespace quillery::uuid
