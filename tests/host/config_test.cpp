/*
 * Pins down how a request path turns into served content, and the fixed data that describes the
 * program and its windows. The path rule, the type lookup, the Brotli pair and the policy
 * insertion are first tested alone on small inputs. The load_asset checks then look at the
 * combined result: a path goes in, and uncompressed bytes with a content type come out, with the
 * policy already placed in the index page. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <set>

#include "quillery/frontend/app_config.hpp"

namespace {

using quillery::frontend::resolve_request_path;

// One trailing slash is dropped, then the path is matched as it stands, with ".html" added, or
// with "/index.html" added, and "/index.html" is the last resort. So "/docs/" becomes "/docs",
// finds no "/docs.html" in the set, and ends at "/docs/index.html".
TEST(RequestRule, AnswersByTheFourSteps) {
    const std::set<std::string> files = {"/index.html", "/settings.html", "/all-notes.html", "/assets/quillery.svg",
                                         "/docs/index.html"};
    // The set is keyed by std::string with the default ordering, which cannot look up a
    // string_view, hence the copy.
    auto exists = [&](std::string_view p) { return files.count(std::string(p)) != 0; };
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index", "/index.html"},
        {"/index.html", "/index.html"},
        {"/settings", "/settings.html"},
        {"/settings/", "/settings.html"},
        {"/settings.html", "/settings.html"},
        {"/assets/quillery.svg", "/assets/quillery.svg"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/nothing-here", "/index.html"},
        {"/settings//", "/index.html"},  // only one slash is dropped
        {"/../settings.html", "/index.html"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_request_path(c.path, exists).value_or("<none>"), c.expected) << c.path;
}

// The last resort is also subject to the exists check. With no "/index.html" present, an unmatched
// path must give an empty optional and not the name of a page that cannot be loaded.
TEST(RequestRule, NoDockPageMeansNoAnswer) {
    auto exists = [](std::string_view p) { return p == "/settings.html"; };
    EXPECT_EQ(resolve_request_path("/settings", exists), "/settings.html");
    EXPECT_FALSE(resolve_request_path("/missing", exists).has_value());
}

// The extension is matched without regard to case, as "/data.JSON" shows. It must come from the
// last path segment: the dot in "/dir.d/file" belongs to a directory, so that path gets the
// fallback type, as do a missing and an unknown extension.
TEST(ContentTypes, FollowTheExtension) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/main.js", "text/javascript"},
        {"/styles.css", "text/css"},
        {"/assets/quillery.svg", "image/svg+xml"},
        {"/icons/32x32.png", "image/png"},
        {"/fonts/a.woff2", "font/woff2"},
        {"/data.JSON", "application/json"},
        {"/noext", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/x.unknown", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(quillery::frontend::content_type_for(c.path), c.type) << c.path;
}

TEST(Brotli, RoundTripsAndRejectsDamage) {
    std::string text;
    // The three escaped bytes are an em dash in UTF-8. The space after \x94 also ends the escape,
    // because a hex escape would swallow a following "b" as another digit.
    for (int i = 0; i < 2000; ++i) text += "note " + std::to_string(i) + " \xE2\x80\x94 body\n";
    std::string binary;
    // Since 7919 is odd, each run of 256 values of i yields every byte value once, zero included
    // (0, 239, 222 and so on). That catches code that stops at a null byte.
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xFF));
    for (const std::string& data : {std::string(), std::string("x"), text, binary}) {
        std::string packed = quillery::frontend::brotli_compress(data);
        // Even the empty string must pack to at least one byte, so a compressed result is never
        // empty for these inputs.
        ASSERT_FALSE(packed.empty());
        EXPECT_EQ(quillery::frontend::brotli_decompress(packed, data.size()), data);
    }
    std::string packed = quillery::frontend::brotli_compress(text);
    EXPECT_LT(packed.size(), text.size() / 4);
    // The caller's size must match exactly. One byte too few, one too many, or a stream cut in
    // half must each give no value, not a partial or padded result.
    EXPECT_FALSE(quillery::frontend::brotli_decompress(packed, text.size() - 1).has_value());
    EXPECT_FALSE(quillery::frontend::brotli_decompress(packed, text.size() + 1).has_value());
    EXPECT_FALSE(quillery::frontend::brotli_decompress(packed.substr(0, packed.size() / 2), text.size()).has_value());
}

TEST(EmbeddedFiles, ServeUncompressedBytesWithTheirType) {
    auto paths = quillery::frontend::embedded_paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_TRUE(quillery::frontend::has_embedded_file("/index.html"));
    EXPECT_TRUE(quillery::frontend::has_embedded_file("/assets/quillery.svg"));
    for (const auto& p : paths) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Paths that merely contain "/config/" further on are allowed.
        EXPECT_EQ(p.rfind("/config/", 0), std::string::npos) << p;
        EXPECT_NE(p, "/CMakeLists.txt");
    }
    auto index = quillery::frontend::load_asset("/");
    // Stops the test here on failure, because the next lines dereference the optional.
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->content_type, "text/html");
    EXPECT_NE(index->bytes.find("<!DOCTYPE html>"), std::string::npos);
    auto logo = quillery::frontend::load_asset("/assets/quillery.svg");
    ASSERT_TRUE(logo.has_value());
    EXPECT_EQ(logo->content_type, "image/svg+xml");
    EXPECT_NE(logo->bytes.find("<svg"), std::string::npos);
    // A path that names no file gets the dock page.
    EXPECT_EQ(quillery::frontend::load_asset("/no/such/page")->bytes, index->bytes);
}

// The policy goes right after the opening head tag, else after the html tag, else after the
// doctype, else at the very front. Tag names match in any case and may carry attributes, but
// "<header>" must not be taken for "<head>". The position matters because a policy in a meta tag
// does not govern content that precedes it.
TEST(ContentPolicy, StandsFirstInEveryPage) {
    const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                             std::string(quillery::frontend::kContentSecurityPolicy) + "\">";
    struct Case {
        const char* html;
        const char* before;  // the text the policy follows
    };
    // The list type is spelled out because a range-for cannot deduce one from nested braces.
    for (const Case& c : std::initializer_list<Case>{
             {"<!DOCTYPE html><html><head><script>x()</script></head></html>", "<!DOCTYPE html><html><head>"},
             {"<!doctype html>\n<HTML lang=en>\n<HEAD data-x=\"1\">\n<title>t</title>",
              "<!doctype html>\n<HTML lang=en>\n<HEAD data-x=\"1\">"},
             {"<!DOCTYPE html><html><header>h</header><script>x()</script>", "<!DOCTYPE html><html>"},
             {"<!DOCTYPE html><script>x()</script>", "<!DOCTYPE html>"},
             {"<script>x()</script>", ""},
         }) {
        std::string out = quillery::frontend::with_content_policy(c.html);
        // Rebuilds the expected page from the input: the part before, the tag, then the untouched
        // rest. With "<!DOCTYPE html><html>" that is 21 characters, so the rest begins at
        // "<header>".
        EXPECT_EQ(out, std::string(c.before) + meta + std::string(c.html).substr(std::string(c.before).size()))
            << c.html;
    }
    // Only our own origin, with no script from elsewhere and no plugins.
    std::string_view policy = quillery::frontend::kContentSecurityPolicy;
    EXPECT_EQ(policy.rfind("default-src 'self';", 0), 0u);
    EXPECT_NE(policy.find("object-src 'none'"), std::string_view::npos);
    // Ruling out the substring "http" covers both http and https sources in one check.
    EXPECT_EQ(policy.find("http"), std::string_view::npos);
    EXPECT_EQ(policy.find("unsafe-eval"), std::string_view::npos);
    EXPECT_NE(policy.find("script-src 'self';"), std::string_view::npos);

    // Served pages carry it ahead of everything that loads; other files stay as they are.
    auto index = quillery::frontend::load_asset("/");
    ASSERT_TRUE(index.has_value());
    size_t at = index->bytes.find(meta);
    ASSERT_NE(at, std::string::npos);
    // If the page had no style element, find would return npos, the largest value, and the
    // comparison would still hold.
    EXPECT_LT(at, index->bytes.find("<style"));
    EXPECT_EQ(index->bytes.find("<!DOCTYPE html>"), 0u);
    auto logo = quillery::frontend::load_asset("/assets/quillery.svg");
    // Comparing with the raw embedded file shows that an SVG, though it is markup too, gets no
    // policy tag.
    EXPECT_EQ(logo->bytes, quillery::frontend::embedded_file("/assets/quillery.svg").value());
}

TEST(Identity, NamesTheProgramAndItsVersion) {
    auto ctx = quillery::frontend::build_app_context();
    EXPECT_EQ(ctx.product_name, "Quillery");
    EXPECT_EQ(ctx.package_name, "quillery");
    // The in-memory host test expects the same literal, so a version change has to update both.
    EXPECT_EQ(ctx.version, "0.1.14");
    EXPECT_EQ(ctx.description, "Quillo notes docked to the edge of your screen");
    EXPECT_EQ(ctx.autostart_args, std::vector<std::string>{"--autostart"});
    EXPECT_FALSE(ctx.default_window_icon.empty());
}

TEST(WindowTable, HoldsTheThreeWindowsWithTheirFlags) {
    auto table = quillery::frontend::window_table();
    // Must hold before the table is indexed below. The order counts as well: the dock comes first,
    // then the two side windows.
    ASSERT_EQ(table.size(), 3u);
    const auto& dock = table[0];
    EXPECT_EQ(dock.label, "main");
    EXPECT_EQ(dock.url, "index.html");
    EXPECT_EQ(dock.title, "Quillery");
    EXPECT_EQ(dock.width, 12);
    EXPECT_EQ(dock.height, 640);
    // The dock has no minimum size, in keeping with a width of just 12.
    EXPECT_FALSE(dock.min_size.has_value());
    EXPECT_TRUE(dock.visible);
    EXPECT_FALSE(dock.center);
    EXPECT_FALSE(dock.resizable);
    EXPECT_FALSE(dock.decorations);
    EXPECT_TRUE(dock.transparent);
    EXPECT_TRUE(dock.always_on_top);
    EXPECT_TRUE(dock.skip_taskbar);
    EXPECT_FALSE(dock.shadow);
    EXPECT_TRUE(dock.focus);

    // Holds what differs between the two side windows. Everything else is checked against the same
    // values for both.
    struct Side {
        const char* label;
        const char* url;
        const char* title;
    } sides[] = {{"all_notes", "all-notes.html", "Quillery \u2014 All Notes"},
                 {"settings", "settings.html", "Quillery \u2014 Settings"}};
    for (int i = 0; i < 2; ++i) {
        // Skips entry 0, the dock, so sides[0] is compared with table[1] and sides[1] with
        // table[2].
        const auto& w = table[i + 1];
        EXPECT_EQ(w.label, sides[i].label);
        EXPECT_EQ(w.url, sides[i].url);
        EXPECT_EQ(w.title, sides[i].title);
        EXPECT_EQ(w.width, 920);
        EXPECT_EQ(w.height, 620);
        ASSERT_TRUE(w.min_size.has_value());
        EXPECT_EQ(*w.min_size, std::make_pair(600.0, 400.0));
        // Unlike the dock, these windows start hidden and appear when something shows them.
        EXPECT_FALSE(w.visible);
        EXPECT_TRUE(w.center);
        EXPECT_TRUE(w.resizable);
        EXPECT_FALSE(w.decorations);
        EXPECT_FALSE(w.transparent);
        EXPECT_FALSE(w.always_on_top);
        EXPECT_FALSE(w.skip_taskbar);
        EXPECT_TRUE(w.shadow);
        EXPECT_TRUE(w.maximizable && w.minimizable && w.closable && w.focus);
    }
}

}  // namespace
