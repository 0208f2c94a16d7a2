#pragma once
// Dotted release versions as the update manifest and the program write them.
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillery::updater {

struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    // Major, then minor, then patch, all unsigned.
    auto operator<=>(const Version&) const = default;
};

// "1.2", "v1.2.3", " V1.2.3-beta.1 " and the like; none when major or minor
// cannot be read. A patch that cannot be read counts as 0.
std::optional<Version> parse_version(std::string_view text);

// True only when both texts parse and `latest` is the greater.
bool is_newer(std::string_view latest, std::string_view current);

}  // namespace quillery::updater
