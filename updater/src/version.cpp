/*
 * Parses dotted version text into numbers and decides whether one version is newer than another.
 * Major and minor must be readable, while the patch part is lenient and falls back to 0.
 */
#include "quillery/updater/version.hpp"

#include <limits>

#include "quillery/store/unicode.hpp"

namespace quillery::updater {
namespace {

// One optional "+", then at least one ASCII digit and nothing else.
std::optional<std::uint32_t> read_number(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit also keeps the 64-bit value from overflowing on long input.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    text = unicode::trim(text);
    while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);

    auto first_dot = text.find('.');
    if (first_dot == std::string_view::npos) return std::nullopt;
    auto major = read_number(text.substr(0, first_dot));
    std::string_view rest = text.substr(first_dot + 1);
    auto second_dot = rest.find('.');
    // Without a second dot the count is npos, so minor takes all the remaining text; "1.2-beta"
    // therefore fails.
    auto minor = read_number(rest.substr(0, second_dot));
    if (!major || !minor) return std::nullopt;

    Version version{*major, *minor, 0};
    if (second_dot != std::string_view::npos) {
        std::string_view third = rest.substr(second_dot + 1);
        // "1.2.3-beta.1" leaves "3-beta" here and "3" after the hyphen cut, so suffixes never
        // affect the comparison.
        third = third.substr(0, third.find('.'));
        third = third.substr(0, third.find('-'));
        version.patch = read_number(third).value_or(0);
    }
    return version;
}

bool is_newer(std::string_view latest, std::string_view current) {
    auto l = parse_version(latest);
    auto c = parse_version(current);
    // If either text fails to parse, the answer is false and no update is reported.
    return l && c && *l > *c;
}

}  // namespace quillery::updater
