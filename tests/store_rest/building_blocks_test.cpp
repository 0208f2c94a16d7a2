// Speed-ups in shared building blocks that the listing relies on: they must
// not change what those blocks answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "quillery/platform/data_protection.hpp"
#include "quillery/store/unicode.hpp"
#include "temp_env.hpp"

namespace quillery {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(KeyHold, UsesTheKeyCheckedAtItsStartUntilItEnds) {
    testing::KeyedUser user;
    auto sealed = platform::protect_data(bytes_of("note body"));
    ASSERT_TRUE(sealed);
    auto file = *platform::key_file();
    {
        platform::KeyHold hold;
        ASSERT_TRUE(hold.held());
        // Opens the key file to other users after the hold has checked it. Calls inside this block
        // must still work from the key already held, while the same call after the block must be
        // refused.
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        auto opened = platform::unprotect_data(*sealed);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, bytes_of("note body"));
        {
            platform::KeyHold inner;  // nested holds agree
            EXPECT_TRUE(inner.held());
            EXPECT_TRUE(platform::protect_data(bytes_of("x")));
        }
        EXPECT_TRUE(platform::unprotect_data(*sealed));
    }
    // Without a hold each call checks the file again.
    auto refused = platform::unprotect_data(*sealed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, platform::kAccessDenied);
}

TEST(KeyHold, HoldsNothingWhenTheKeyCannotBeRead) {
    testing::KeyedUser user;
    ASSERT_TRUE(platform::protect_data(bytes_of("x")));
    auto file = *platform::key_file();
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    // Taken after the mode change, so the hold fails its check. It reports that through held(),
    // and later calls still give the full error.
    platform::KeyHold hold;
    EXPECT_FALSE(hold.held());
    auto sealed = platform::protect_data(bytes_of("x"));
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().detail(), "it is open to other users; allow only its owner (chmod 600) and try again.");
}

TEST(Utf8Validation, FindsFaultsAroundEightByteRuns) {
    struct Case {
        std::string text;
        std::optional<std::size_t> valid_up_to;
    };
    // The number is the count of good bytes before the fault, so a cut-off sequence is reported at
    // its first byte: 14 letters, then E2 82 without a third byte, gives 14. The texts place
    // faults and two-byte characters before, on and after the eighth byte. When adding cases, note
    // that a hex escape swallows any hex digit that follows it, so the next letter must lie beyond
    // f.
    const Case cases[] = {
        {"abcdefghijklmnop", std::nullopt},
        {"abcdefgh\xC3\xA9ijklmnop", std::nullopt},
        {"abcdefg\xC3\xA9hijklmnop", std::nullopt},  // a sequence across the boundary
        {"abcdefghijklmno\x80", 15},
        {"abcdefgh\xFFijklmnop", 8},
        {"abcdefghijklmn\xE2\x82", 14},  // ends inside a sequence
    };
    for (const Case& c : cases) {
        auto fault = unicode::validate_utf8(c.text);
        ASSERT_EQ(fault.has_value(), c.valid_up_to.has_value()) << c.text;
        if (fault) {
            EXPECT_EQ(fault->valid_up_to, *c.valid_up_to) << c.text;
        }
    }
}

}  // namespace
}  // namespace quillery
