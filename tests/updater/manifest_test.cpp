/*
 * Pins down which JSON texts count as an update manifest and how check results and download
 * progress are written back as JSON. The reading tests run tables of bodies through read_manifest
 * and expect either exact fields or a refusal. The others mostly compare the whole dumped text, so
 * key order, explicit nulls and number formats are part of what they fix.
 */
#include "quillery/updater/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillery::updater {
namespace {

TEST(ReadManifest, AcceptsObjectAndArrayForms) {
    struct Case {
        std::string body;
        UpdateManifest expected;
    };
    // Expected values run version, release date, release notes, url, sha256, size, the same order
    // as the array form; {} is an absent optional. An array may stop after the url or after the
    // sha256. The size 18446744073709551615 is 2^64 - 1, the largest that fits 64 unsigned bits.
    const Case cases[] = {
        {R"({"version":"0.2.0","url":"https://x/a.exe"})", {"0.2.0", {}, {}, "https://x/a.exe", {}, {}}},
        {R"({"version":"1.0","release_date":"2026-01-02","release_notes":"New","url":"u","sha256":"AB","size_bytes":123})",
         {"1.0", "2026-01-02", "New", "u", "AB", 123}},
        {R"({"version":"1.0","url":"u","release_date":null,"release_notes":null,"sha256":null,"size_bytes":null})",
         {"1.0", {}, {}, "u", {}, {}}},
        // Unknown keys are skipped whatever they hold.
        {R"({"channel":{"a":[1,2.5,null]},"version":"1","url":"u","extra":-3})", {"1", {}, {}, "u", {}, {}}},
        {R"(["1.0",null,null,"u"])", {"1.0", {}, {}, "u", {}, {}}},
        {R"(["1.0","d","n","u","S"])", {"1.0", "d", "n", "u", "S", {}}},
        {R"(["1.0","d","n","u","S",18446744073709551615])", {"1.0", "d", "n", "u", "S", 18446744073709551615ull}},
        {" \t\r\n{\"version\":\" v1 \",\"url\":\"\"}\n ", {" v1 ", {}, {}, "", {}, {}}},  // nothing trimmed
    };
    for (const auto& c : cases) {
        auto m = read_manifest(c.body);
        // Leaves the test at the first refused body, because the checks below read the manifest
        // inside the result.
        ASSERT_TRUE(m.ok()) << c.body << ": " << m.error().to_string();
        EXPECT_EQ(m->version, c.expected.version) << c.body;
        EXPECT_EQ(m->release_date, c.expected.release_date) << c.body;
        EXPECT_EQ(m->release_notes, c.expected.release_notes) << c.body;
        EXPECT_EQ(m->url, c.expected.url) << c.body;
        EXPECT_EQ(m->sha256, c.expected.sha256) << c.body;
        EXPECT_EQ(m->size_bytes, c.expected.size_bytes) << c.body;
    }
}

TEST(ReadManifest, RefusesWhatIsNoManifest) {
    // Version and url are required and may not be null, unlike the optional fields. A size must be
    // written as a plain unsigned integer: 1.0 and 1e3 are refused although their values are
    // whole, and 18446744073709551616 is one too many for 64 bits. Nothing but whitespace may
    // follow the closing bracket.
    const char* bodies[] = {
        "{}",
        R"({"version":"1"})",
        R"({"url":"u"})",
        R"({"version":"1","url":"u","version":"2"})",  // repeated key
        R"({"version":null,"url":"u"})",
        R"({"version":1.0,"url":"u"})",
        R"({"version":"1","url":5})",
        R"({"version":"1","url":"u","sha256":7})",
        R"({"version":"1","url":"u","release_notes":false})",
        R"({"version":"1","url":"u","size_bytes":-1})",
        R"({"version":"1","url":"u","size_bytes":1.5})",
        R"({"version":"1","url":"u","size_bytes":1.0})",
        R"({"version":"1","url":"u","size_bytes":1e3})",
        R"({"version":"1","url":"u","size_bytes":18446744073709551616})",
        R"({"version":"1","url":"u","size_bytes":"12"})",
        R"({"Version":"1","url":"u"})",                   // keys match with case
        R"(["1.0",null,null])",                           // three elements: no url
        R"(["1.0",null,null,"u",null,null,null])",        // seven
        "\xEF\xBB\xBF{\"version\":\"1\",\"url\":\"u\"}",  // byte-order mark
        R"({"version":"1","url":"u"} x)",
        R"({"version":"1","url":"u"}{})",
        "",
        "null",
        R"("1.0")",
        R"({"version":"1","url":"u")",
    };
    for (const char* body : bodies) {
        EXPECT_FALSE(read_manifest(body).ok()) << body;
    }
}

TEST(CheckResult, CarriesTheManifestVerbatimWithEveryKey) {
    // The leading space and "v" survive into latest_version, yet do not stop 0.2.0 from being
    // found newer than 0.1.14.
    auto result = make_check_result("0.1.14", {" v0.2.0", "2026-03-01", std::nullopt, "https://x/s.exe", "ab", 99});
    EXPECT_EQ(to_json(result).dump(),
              R"({"current_version":"0.1.14","latest_version":" v0.2.0","update_available":true,)"
              R"("release_date":"2026-03-01","release_notes":null,"download_url":"https://x/s.exe",)"
              R"("file_size_bytes":99,"sha256":"ab"})");

    // A version that cannot be read as numbers offers no update instead of failing. Absent
    // optionals appear as null; their keys are not dropped.
    auto none = make_check_result("0.1.14", {"latest", {}, {}, "u", {}, {}});
    EXPECT_EQ(to_json(none).dump(),
              R"({"current_version":"0.1.14","latest_version":"latest","update_available":false,)"
              R"("release_date":null,"release_notes":null,"download_url":"u","file_size_bytes":null,"sha256":null})");
}

TEST(DownloadProgress, PercentIsCappedAndZeroWithoutLength) {
    EXPECT_EQ(to_json(DownloadProgress::during(50, 200)).dump(),
              R"({"downloaded_bytes":50,"total_bytes":200,"percent":25.0,"done":false})");
    // Uncapped, 300 of 200 would be 150 percent.
    EXPECT_EQ(DownloadProgress::during(300, 200).percent, 100.0);  // more than announced
    // A total of 0 means the length is unknown, and percent stays at 0 until the download is
    // finished.
    EXPECT_EQ(DownloadProgress::during(300, 0).percent, 0.0);
    // Finishing reports 100 percent even though the total was never known.
    EXPECT_EQ(to_json(DownloadProgress::finished(300, 0)).dump(),
              R"({"downloaded_bytes":300,"total_bytes":0,"percent":100.0,"done":true})");
}

}  // namespace
}  // namespace quillery::updater
