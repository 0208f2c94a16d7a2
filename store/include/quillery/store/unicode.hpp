#pragma once
// Unicode helpers over UTF-8 text. Case mapping is ICU's full mapping in the
// root locale, so results never depend on the user's locale.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillery::unicode {

// Full upper- and lower-case mapping ("ß" upper-cases to "SS"). Invalid UTF-8
// is mapped as U+FFFD.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim(std::string_view text);

// Number of Unicode scalar values (code points) in valid UTF-8 text.
std::size_t scalar_count(std::string_view text);

// Where and why UTF-8 is invalid.
struct Utf8Error {
    std::size_t valid_up_to = 0;        // bytes before the fault
    std::optional<std::size_t> length;  // bytes of the bad sequence; none when the text ends inside it
    // "invalid utf-8 sequence of 1 bytes from index 3",
    // "incomplete utf-8 byte sequence from index 3"
    std::string to_string() const;
};

// None when `bytes` is valid UTF-8, else the first fault.
std::optional<Utf8Error> validate_utf8(std::string_view bytes);

}  // namespace quillery::unicode
