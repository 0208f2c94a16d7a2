#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quillery/host/services.hpp"

namespace {

TEST(UrlScope, AllowsWebMailAndPhoneOnly) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.com/a?b=c", true},
        {"http://localhost:8080/", true},
        {"mailto:someone@example.com", true},
        {"tel:+15551234", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"file:///etc/passwd", false},
        {"ftp://example.com/file", false},
        {"javascript:alert(1)", false},
        {"quillery://localhost/", false},
        {"", false},
        {"https:", false},
        {"http:/x", false},
        {" https://example.com", false},
        {"data:text/html,hi", false},
        {"mailto", false},
    };
    for (const auto& c : cases) EXPECT_EQ(quillery::host::url_in_scope(c.url), c.allowed) << c.url;
}

TEST(HostTexts, NameWhatWasRefused) {
    EXPECT_EQ(quillery::host::unknown_command_text("no_such"), "Command no_such not found");
    EXPECT_EQ(quillery::host::invalid_argument_text("set_floating_on_top", "onTop", "missing required key onTop"),
              "invalid args `onTop` for command `set_floating_on_top`: missing required key onTop");
    EXPECT_NE(quillery::host::refused_url_text("ftp://x").find("ftp://x"), std::string::npos);
}

TEST(AutostartEntry, QuotesArgumentsByTheDesktopEntryRules) {
    struct Case {
        const char* arg;
        const char* written;
    } cases[] = {
        {"/usr/bin/quillery", "/usr/bin/quillery"},
        {"--autostart", "--autostart"},
        {"/opt/My Apps/quillery", "\"/opt/My Apps/quillery\""},
        {"/opt/a\"b", "\"/opt/a\\\\\"b\""},  // \" then the string escape of the backslash
        {"/opt/cost$/q", "\"/opt/cost\\\\$/q\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},  // four backslashes for one
        {"/opt/100%/q", "/opt/100%%/q"},
        {"/opt/it's", "\"/opt/it's\""},
        {"/opt/a`b", "\"/opt/a\\\\`b\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quillery::host::desktop_exec_arg(c.arg), c.written) << c.arg;
}

TEST(AutostartEntry, CarriesTheLaunchArgument) {
    std::string entry =
        quillery::host::autostart_entry("Quillery", "notes\nand more", {"/opt/My Apps/quillery", "--autostart"});
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("\nName=Quillery\n"), std::string::npos);
    EXPECT_NE(entry.find("\nComment=notes\\nand more\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\"/opt/My Apps/quillery\" --autostart\n"), std::string::npos);
}

TEST(AutostartEntry, LivesUnderTheConfigFolder) {
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(quillery::host::autostart_entry_path("quillery"), "/tmp/cfg/autostart/quillery.desktop");
    setenv("XDG_CONFIG_HOME", "relative/not/allowed", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(quillery::host::autostart_entry_path("quillery"), "/home/u/.config/autostart/quillery.desktop");
    unsetenv("XDG_CONFIG_HOME");
}

TEST(JsonQuote, EscapesWhatScriptTextCannotHold) {
    EXPECT_EQ(quillery::host::json_quote("plain"), "\"plain\"");
    EXPECT_EQ(quillery::host::json_quote("a'b\"c\\d"), "\"a'b\\\"c\\\\d\"");
    EXPECT_EQ(quillery::host::json_quote("l1\nl2\r\t\x01"), "\"l1\\nl2\\r\\t\\u0001\"");
    EXPECT_EQ(quillery::host::json_quote("x\xE2\x80\xA8y\xE2\x80\xA9z"), "\"x\\u2028y\\u2029z\"");
    EXPECT_EQ(quillery::host::json_quote("\xE2\x80\x94"), "\"\xE2\x80\x94\"");  // other characters stay
    EXPECT_EQ(quillery::host::json_quote("</script>"), "\"</script>\"");
}

TEST(OneByteJson, EscapesCharactersBeyondLatin1WhileThatTakesLessRoom) {
    const std::string pad(40, 'x');  // plain text around, as in a list of notes
    struct Case {
        std::string json;
        std::string expected;
    } cases[] = {
        {"[\"" + pad + "\"]", "[\"" + pad + "\"]"},
        // Latin-1 keeps one byte a character in the page: left as it is.
        {"[\"caf\xC3\xA9 " + pad + "\"]", "[\"caf\xC3\xA9 " + pad + "\"]"},
        {"[\"\xE2\x82\xAC" + pad + "\"]", "[\"\\u20ac" + pad + "\"]"},
        {"[\"\xC4\x80" + pad + "\"]", "[\"\\u0100" + pad + "\"]"},
        // Beyond the first plane: a pair of escapes.
        {"[\"\xF0\x9F\x93\x8C" + pad + "\"]", "[\"\\ud83d\\udccc" + pad + "\"]"},
        {"[\"" + pad + "\xEF\xBF\xBF\"]", "[\"" + pad + "\\uffff\"]"},
        // Bytes that are not UTF-8 stay, and the characters around them are escaped.
        {"[\"\xE2\x82\xAC\xFF\xE2\x82" + pad + "\"]", "[\"\\u20ac\xFF\xE2\x82" + pad + "\"]"},
        // Mostly characters beyond Latin-1: two bytes each take less room than escapes.
        {"[\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\"]", "[\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\"]"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(quillery::host::one_byte_json(c.json), c.expected) << c.json;
}

TEST(LiftLongStrings, LongValuesTravelAsTextAndTheJsonNamesWhere) {
    using quillery::host::lift_long_strings;
    const std::string ref = "\\u0000";  // how a reference starts in the JSON text
    struct Case {
        std::string json;
        std::string expected;              // the JSON left
        std::vector<std::string> texts;    // the parts of lifted text
        std::size_t part_bytes = 1000;
    } cases[] = {
        {R"({"title":"ab","body":"hello"})", R"({"title":"ab","body":")" + ref + R"(0:1:5"})", {".hello"}},
        // Keys stay, whatever their length; spaces may stand before the colon.
        {R"({"longkey" : "value","k":"x"})", R"({"longkey" : ")" + ref + R"(0:1:5","k":"x"})", {".value"}},
        // Escapes are read: the text holds the characters, counted in UTF-16 units.
        {R"(["a\"b\\c\nd\u00e9\/"])", R"([")" + ref + R"(0:1:9"])", {".a\"b\\c\nd\xC3\xA9/"}},
        // Text beyond Latin-1 goes to a part of its own.
        {"[\"caf\xC3\xA9!\",\"\xE2\x82\xAC uro\",\"plain\"]",
         "[\"" + ref + "0:1:5\",\"" + ref + "1:1:5\",\"" + ref + "0:6:5\"]",
         {".caf\xC3\xA9!plain", ".\xE2\x82\xAC uro"}},
        // Beyond the first plane: two units, written or escaped.
        {R"(["\ud83d\udccc ok"])", R"([")" + ref + R"(0:1:5"])", {".\xF0\x9F\x93\x8C ok"}},
        {"[\"\xF0\x9F\x93\x8C ok\"]", R"([")" + ref + R"(0:1:5"])", {".\xF0\x9F\x93\x8C ok"}},
        // A part is full at `part_bytes`: the next string starts another.
        {R"(["aaaa","bbbb","cccc"])",
         "[\"" + ref + "0:1:4\",\"" + ref + "0:5:4\",\"" + ref + "1:1:4\"]",
         {".aaaabbbb", ".cccc"},
         9},
        // A whole reply that is one string.
        {R"("abcdef")", "\"" + ref + "0:1:6\"", {".abcdef"}},
        // What stays in the JSON as it is: short strings, strings that UTF-8
        // cannot carry or that are not UTF-8, and text that is not JSON.
        {R"(["abc",1,null])", R"(["abc",1,null])", {}},
        {R"(["\ud83d abc"])", R"(["\ud83d abc"])", {}},
        {"[\"ab\xFF" "cd\"]", "[\"ab\xFF" "cd\"]", {}},
        {R"(["abcdef)", R"(["abcdef)", {}},
        // A string holding U+0000 would read as a reference: nothing is lifted.
        {R"(["abcdef","x\u0000"])", R"(["abcdef","x\u0000"])", {}},
    };
    for (const auto& c : cases) {
        const auto lifted = lift_long_strings(c.json, 4, c.part_bytes);
        EXPECT_EQ(lifted.json, c.expected) << c.json;
        EXPECT_EQ(lifted.texts, c.texts) << c.json;
    }
}

TEST(JsonArrayCuts, CutBetweenElementsIntoArraysOfTheirOwn) {
    struct Case {
        std::string json;
        std::size_t parts;
        std::vector<std::string> expected;  // the parts' texts; none when not cut
    } cases[] = {
        {R"([1,2,3,4])", 2, {"[1,2]", "[3,4]"}},
        {R"([1,2,3,4])", 4, {"[1]", "[2]", "[3]", "[4]"}},
        {R"([1,2,3,4])", 9, {"[1]", "[2]", "[3]", "[4]"}},
        // Commas inside strings, objects and nested arrays are no cuts;
        // escaped quotes do not end a string, an escaped backslash does.
        {R"([{"a":"x,\"y,","b":[1,2]},"\\",{"c":","}])", 3, {R"([{"a":"x,\"y,","b":[1,2]}])", R"(["\\"])", R"([{"c":","}])"}},
        {R"(  [ "a,b" , "c" ])", 2, {R"(  [ "a,b" ])", R"([ "c" ])"}},
        // Too few elements, or no array at all.
        {R"(["only, one"])", 4, {}},
        {R"([])", 4, {}},
        {R"({"a":[1,2,3]})", 2, {}},
        {R"("a,b,c")", 2, {}},
        {R"([1,2,3])", 1, {}},
        {R"(["unclosed,)", 2, {}},
    };
    for (const auto& c : cases) {
        const auto cuts = quillery::host::json_array_cuts(c.json, c.parts);
        std::vector<std::string> got;
        for (std::size_t k = 0, at = 0; !cuts.empty() && k <= cuts.size(); ++k) {
            const std::size_t end = k < cuts.size() ? cuts[k] : c.json.size();
            got.push_back((k > 0 ? "[" : "") + c.json.substr(at, end - at) + (k < cuts.size() ? "]" : ""));
            at = end + 1;
        }
        EXPECT_EQ(got, c.expected) << c.json;
    }
}

// The flags of the mapping that holds `address`, as /proc/self/smaps lists them.
std::string mapping_flags(std::uintptr_t address) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = address >= begin && address < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}

TEST(ReserveLarge, AsksForHugePagesInsideALargeTextOnly) {
    using quillery::host::kHugePage;
    using quillery::host::kLargeBytes;
    std::string large;
    quillery::host::reserve_large(large, 3 * kLargeBytes);
    ASSERT_GE(large.capacity(), 3 * kLargeBytes);
    const auto inside = (reinterpret_cast<std::uintptr_t>(large.data()) + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    EXPECT_NE(mapping_flags(inside).find(" hg"), std::string::npos) << mapping_flags(inside);
    large.assign(3 * kLargeBytes, 'x');
    EXPECT_EQ(large.find_first_not_of('x'), std::string::npos);

    std::string small = "kept";
    quillery::host::reserve_large(small, 100);
    EXPECT_GE(small.capacity(), 100u);
    EXPECT_EQ(small, "kept");
}

TEST(EngineFlags, NeverOpenADebuggingPort) {
    struct Case {
        const char* flags;
        const char* kept;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"--disable-gpu --remote-debugging-port=9222 --no-pings", "--disable-gpu --no-pings"},
             {"  --remote-debugging-pipe\t--remote-debugging-address=0.0.0.0 ", ""},
             {"--disable-background-networking", "--disable-background-networking"},
             {"", ""},
             // Quoted, in either quote, or in another case: still named.
             {"\"--remote-debugging-port=9222\" --no-pings", "--no-pings"},
             {"'--remote-debugging-port=9222'", ""},
             {"--x=1 \"--remote-debugging-address=0.0.0.0 --y\" --z", "--x=1 --z"},
             {"--REMOTE-DEBUGGING-PORT=1 -remote-debugging-port=2 --remote-allow-origins=*", ""},
             {"\n--remote-debugging-port=3\n--lang=en", "--lang=en"},
             // The engine takes quotes out wherever they stand in a flag.
             {"--remote-\"debugging\"-port=4 --no-pings", "--no-pings"},
             {"--remote-debug\"\"ging-port=5", ""},
             {"\"--remote-debugging-\"port=6 --lang=en", "--lang=en"},
         })
        EXPECT_EQ(quillery::host::without_debugging_flags(c.flags), c.kept) << c.flags;
}

TEST(EngineFlags, AddNoBackgroundNetworkingNoUdpForWebRtcAndNoRendererBackgrounding) {
    const std::string tail =
        "--disable-background-networking --force-webrtc-ip-handling-policy=disable_non_proxied_udp "
        "--disable-renderer-backgrounding";
    EXPECT_EQ(quillery::host::engine_flags(""), tail);
    EXPECT_EQ(quillery::host::engine_flags("--disable-gpu --remote-debugging-port=1"), "--disable-gpu " + tail);
    // A policy of the caller's own never replaces ours; ours are not doubled.
    EXPECT_EQ(quillery::host::engine_flags("--force-webrtc-ip-handling-policy=default --webrtc-ip-handling-policy "
                                           "--disable-background-networking"),
              tail);
}

TEST(Accelerators, ParseModifiersAndOneKey) {
    auto n = quillery::host::parse_accelerator("alt+shift+n");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, (quillery::host::Accelerator{false, true, true, false, "n"}));
    auto a = quillery::host::parse_accelerator("Super+Alt+A");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a, (quillery::host::Accelerator{false, true, false, true, "a"}));
    EXPECT_EQ(quillery::host::parse_accelerator("ctrl+alt+f12")->key, "f12");
    EXPECT_TRUE(quillery::host::parse_accelerator("control+space").has_value());
    for (const char* bad :
         {"", "ctrl+", "+n", "ctrl+ctrl+n", "hyper+n", "ctrl+alt+nn", "ctrl+f25", "ctrl+f0", "ctrl+alt"})
        EXPECT_FALSE(quillery::host::parse_accelerator(bad).has_value()) << bad;
}

TEST(MenuText, AmpersandsShowAsThemselves) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Help & Support...", "Help && Support..."},
        {"Settings...", "Settings..."},
        {"&&", "&&&&"},
        {"", ""},
        {"Tom & Jerry & Co", "Tom && Jerry && Co"},
    };
    for (const auto& c : cases) EXPECT_EQ(quillery::host::literal_menu_text(c.text), c.shown) << c.text;
}

}  // namespace
