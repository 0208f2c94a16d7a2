/*
 * Checks where local data goes and that random filling works. The folder is looked up in order:
 * XDG_DATA_HOME if absolute, then .local/share under the home folder. ScopedEnv restores the
 * variables afterwards.
 */
#include "quillery/platform/folders.hpp"

#include <gtest/gtest.h>

#include "quillery/platform/random.hpp"
#include "temp_env.hpp"

namespace quillery::platform {
namespace {

TEST(LocalAppData, UsesAnAbsoluteXdgDataHomeElseTheHomeFolder) {
    testing::ScopedEnv env;
    env.set("HOME", "/home/someone");
    env.set("XDG_DATA_HOME", "/data/xdg");
    EXPECT_EQ(local_app_data_folder(), std::filesystem::path("/data/xdg"));
    // An empty value counts as unset, and a relative one is ignored too.
    for (const char* ignored : {"", "relative/path"}) {
        env.set("XDG_DATA_HOME", ignored);
        EXPECT_EQ(local_app_data_folder(), std::filesystem::path("/home/someone/.local/share")) << ignored;
    }
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(local_app_data_folder(), std::filesystem::path("/home/someone/.local/share"));
}

TEST(LocalAppData, FallsBackToThePasswordEntryWithoutHome) {
    testing::ScopedEnv env;
    env.unset("XDG_DATA_HOME");
    env.unset("HOME");
    // The real path depends on the account running the tests, so the two functions are compared
    // with each other.
    auto home = home_folder();
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(local_app_data_folder(), *home / ".local" / "share");
}

TEST(Random, FillsBuffersOfAnySize) {
    std::vector<std::uint8_t> a(1000), b(1000);
    ASSERT_TRUE(fill_random(a));
    ASSERT_TRUE(fill_random(b));
    // Both buffers start as zeros, so a fill that reported success without writing would leave
    // them equal.
    EXPECT_NE(a, b);
    std::vector<std::uint8_t> none;
    EXPECT_TRUE(fill_random(none));
}

}  // namespace
}  // namespace quillery::platform
