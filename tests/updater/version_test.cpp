/*
 * Pins down in two tables which texts the updater reads as a version and when one version counts
 * as newer. Major and minor must both be readable, or there is no version; a missing or unreadable
 * patch becomes 0, as "3+b5" does in "1.2.3+b5". The second table rests on this reading, because
 * its texts are compared as parsed numbers.
 */
#include "quillery/updater/version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillery::updater {
namespace {

TEST(ParseVersion, ReadsTheDottedForms) {
    struct Case {
        std::string text;
        std::optional<Version> expected;
    };
    const Case cases[] = {
        {"1.2", Version{1, 2, 0}},
        {"v1.2.3", Version{1, 2, 3}},
        {"vv1.2.3", Version{1, 2, 3}},
        {" V1.2.3 ", Version{1, 2, 3}},
        {"\u00a0\u20031.2.3\u3000", Version{1, 2, 3}},  // Unicode white space is trimmed too
        {"1.2.3-beta.1", Version{1, 2, 3}},
        {"1.2.3+b5", Version{1, 2, 0}},
        {"1.2.x", Version{1, 2, 0}},
        {"1.2.", Version{1, 2, 0}},
        {"1.2.3.4", Version{1, 2, 3}},
        {"+1.02.3", Version{1, 2, 3}},
        {"0.1.14", Version{0, 1, 14}},
        {"4294967295.4294967295.4294967295", Version{4294967295u, 4294967295u, 4294967295u}},
        {"1.2.4294967296", Version{1, 2, 0}},  // an unreadable patch is 0
        {"1", std::nullopt},
        {"", std::nullopt},
        {"1..3", std::nullopt},
        {"1.x.3", std::nullopt},
        {"1.-2", std::nullopt},
        {"v 1.2", std::nullopt},
        {"4294967296.0", std::nullopt},
        {"1.+", std::nullopt},
        {"1.++2", std::nullopt},
        {"latest", std::nullopt},
    };
    for (const auto& c : cases) {
        // The quotes in the message make surrounding blanks visible, and EXPECT lets the remaining
        // rows run after a mismatch.
        EXPECT_EQ(parse_version(c.text), c.expected) << "'" << c.text << "'";
    }
}

// "2.0.0-rc.1" is not newer than "2.0.0" because the part after the hyphen does not count.
// "latest" and "dev" give no version, and one such side is enough for false.
TEST(IsNewer, ComparesNumericallyAndNeedsBothVersions) {
    struct Case {
        const char* latest;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"0.1.9", "0.1.14", false},  // numbers, not text
        {"v0.2.0", "0.1.14", true}, {"0.1.14", "0.1.14", false}, {"1.0", "0.1.14", true},
        {"0.1.15", "0.1.14", true}, {"0.2.0", "0.10.0", false},  {"latest", "0.1.14", false},
        {"0.2.0", "dev", false},    {"1.0.0", "0.99.99", true},  {"2.0.0-rc.1", "2.0.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_newer(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
    }
}

}  // namespace
}  // namespace quillery::updater
