/*
 * Provides case mapping, trimming, code point counting and validation for UTF-8 text. Case mapping
 * validates first: valid text goes through a per-thread ICU map straight over UTF-8, and invalid
 * text, or text that route cannot handle, goes through UTF-16 instead. validate_utf8 reports where
 * and how a sequence breaks, and Utf8Error turns that into a message.
 */
#include "quillery/store/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace quillery::unicode {
namespace {

// The root locale's case mapping straight over UTF-8, without the round trip
// through UTF-16; one map per thread. None when ICU cannot give one.
UCaseMap* root_case_map() {
    struct Closer {
        void operator()(UCaseMap* map) const { ucasemap_close(map); }
    };
    // Opened on a thread's first call and closed when the thread ends. A failed open is remembered
    // as null, so that thread keeps using the UTF-16 route.
    thread_local std::unique_ptr<UCaseMap, Closer> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* made = ucasemap_open("", 0, &status);
        return std::unique_ptr<UCaseMap, Closer>(U_SUCCESS(status) ? made : nullptr);
    }();
    return map.get();
}

std::optional<std::string> map_case_utf8(std::string_view text, bool upper) {
    UCaseMap* map = root_case_map();
    // ICU takes 32-bit lengths; the cap also keeps the enlarged buffer below within that range.
    if (!map || text.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
    auto run = upper ? ucasemap_utf8ToUpper : ucasemap_utf8ToLower;
    // Mapping can lengthen text, so there is some headroom: 100 bytes of input get a 141-byte
    // buffer.
    std::string out(text.size() + text.size() / 4 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = run(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &status);
        // On overflow ICU returns the full length needed, so the second attempt has exactly enough
        // room. The missing terminator is then only a warning, which U_FAILURE does not count.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status)) return std::nullopt;
        // Cuts off the unused zero bytes of the first guess.
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

std::string map_case(std::string_view text, bool upper) {
    // Invalid UTF-8 goes the long way, which maps each bad sequence to U+FFFD.
    if (!validate_utf8(text)) {
        if (auto mapped = map_case_utf8(text, upper)) return std::move(*mapped);
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (upper) {
        u.toUpper(icu::Locale::getRoot());
    } else {
        u.toLower(icu::Locale::getRoot());
    }
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

// The root locale makes the result independent of the user's language. The length may change: "ß"
// becomes "SS".
std::string to_upper(std::string_view text) { return map_case(text, true); }
std::string to_lower(std::string_view text) { return map_case(text, false); }

// Returns a view into the caller's buffer, so it must not outlive that buffer. Both ends are
// scanned by code point, and a malformed sequence, which gives a negative c, stops the scan and is
// kept. Text that is all white space gives an empty view.
std::string_view trim(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        // begin is the lower limit, so stepping back cannot enter the part already trimmed.
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        // Continuation bytes have the form 10xxxxxx, so counting the others counts code points:
        // "é" is C3 A9 and counts once. The input is taken to be valid UTF-8.
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::string Utf8Error::to_string() const {
    // A length means the bytes are wrong; none means the text ended in the middle of a sequence.
    if (length) {
        return "invalid utf-8 sequence of " + std::to_string(*length) + " bytes from index " +
               std::to_string(valid_up_to);
    }
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

// Returns nothing for valid input, so a result that tests true means an error.
std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        // Runs of ASCII, the bulk of most texts, go 32 or eight bytes at a time.
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        if (i + 32 <= n) {
            std::uint64_t words[4];
            std::memcpy(words, bytes.data() + i, 32);
            // A byte is ASCII when its top bit is clear, so one mask over the combined words tests
            // all 32. memcpy allows reads from unaligned addresses.
            if (((words[0] | words[1] | words[2] | words[3]) & kHigh) == 0) {
                i += 32;
                continue;
            }
        }
        std::uint64_t word;
        if (i + 8 <= n && (std::memcpy(&word, bytes.data() + i, 8), (word & kHigh) == 0)) {
            i += 8;
            continue;
        }
        unsigned char c = at(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            need = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 3;
            // The narrowed ranges for the second byte exclude overlong forms after E0 and F0,
            // surrogates after ED, and values above U+10FFFF after F4.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            // Reached by stray continuation bytes, by C0 and C1, which could only start overlong
            // forms, and by F5 and above.
            return Utf8Error{i, 1};
        }
        // Count the bytes that form a valid prefix of the sequence.
        std::size_t k = 1;
        for (; k < need; ++k) {
            if (i + k >= n) return Utf8Error{i, std::nullopt};
            unsigned char b = at(i + k);
            bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            // k counts the good bytes so far: E2 82 41 fails at k = 2 and reports a length of 2,
            // while E2 82 at the end of the text is reported as incomplete.
            if (!ok) return Utf8Error{i, k};
        }
        i += need;
    }
    return std::nullopt;
}

}  // namespace quillery::unicode
