/*
 * Checks that a system name is built from os-release text and that the running machine yields one
 * too.
 */
#include "quillery/platform/system_name.hpp"

#include <gtest/gtest.h>

namespace quillery::platform {
namespace {

TEST(SystemName, NamesTheDistributionFromOsRelease) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // NAME and VERSION_ID make up the result, not PRETTY_NAME, hence no "(bookworm)". Quotes are
    // optional and escapes are undone; without a version the name stands alone.
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Linux (Debian GNU/Linux 12)"},
        {"NAME=Fedora\nVERSION_ID=40\n", "Linux (Fedora 40)"},
        {"NAME='Arch Linux'\nPRETTY_NAME=\"Arch Linux\"\n", "Linux (Arch Linux)"},
        {"NAME=\"Say \\\"hi\\\"\"\n", "Linux (Say \"hi\")"},
        {"# nothing useful\nID=x\n", "Linux"},
        {"", "Linux"},
    };
    for (const auto& c : cases) EXPECT_EQ(system_name_from_os_release(c.text), c.expected) << c.text;
}

// The distribution varies between machines, so just the prefix can be checked.
TEST(SystemName, ThisMachineIsNamedAsLinux) { EXPECT_TRUE(system_name().starts_with("Linux")); }

}  // namespace
}  // namespace quillery::platform
