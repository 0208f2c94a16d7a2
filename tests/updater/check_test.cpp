// The update check against a loopback HTTPS server.
#include <gtest/gtest.h>

#include "quillery/updater/updater.hpp"
#include "updater_rig.hpp"

namespace quillery::updater {
namespace {

using testing::Connection;
using testing::Request;
using testing::response;

// Runs check_for_updates against a local HTTPS server whose routes the tests script, then compares
// the returned fields or the exact error text. The config names a primary and a fallback address,
// and the tests steer the outcome by changing a route or an address before the next check. Hit
// counts and request records run on across the checks of one test, so a final count covers them
// together. The last test reads the shipped settings and needs no server.
constexpr const char* kManifest =
    R"({"version":"0.2.0","release_date":"2026-05-01","url":"https://example.invalid/Quillery_0.2.0.exe","sha256":"AB"})";

// Status and body are captured by value, because the handler runs after this function has returned
// and its parameters are gone.
testing::Route answer(std::string status, std::string body) {
    return [status, body](Connection& c, const Request&) { c.send(response(status, body)); };
}

// Sends nothing, not even a status line, for 10 seconds, so a check that ends sooner was ended by
// the client's own time limit.
testing::Route stall_before_head() {
    return [](Connection& c, const Request&) { c.pause(std::chrono::seconds(10)); };
}

class UpdateCheck : public ::testing::Test {
protected:
    testing::UpdaterRig rig;
    // Built from the rig, so it must stay declared after it: members are initialised in the order
    // of declaration.
    Config config = rig.config();

    // Runs a new check with the config as it stands now. An unexpected success is recorded as a
    // failure and gives an empty text, so no error is read from a result that has none.
    std::string error_text() {
        auto r = check_for_updates(rig.app, config);
        EXPECT_FALSE(r.ok());
        return r.ok() ? "" : r.error().to_string();
    }
};

TEST_F(UpdateCheck, PrimaryAnswersAndTheFallbackIsNeverAsked) {
    rig.server.route("/latest.json", answer("200 OK", kManifest));
    auto r = check_for_updates(rig.app, config);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    // The whole text is compared, so the order of the keys counts, and the notes and the size,
    // which the manifest lacks, must appear as null rather than be left out.
    EXPECT_EQ(to_json(*r).dump(),
              R"({"current_version":"0.1.14","latest_version":"0.2.0","update_available":true,)"
              R"("release_date":"2026-05-01","release_notes":null,)"
              R"("download_url":"https://example.invalid/Quillery_0.2.0.exe","file_size_bytes":null,"sha256":"AB"})");
    EXPECT_EQ(rig.server.hits("/api/version.json"), 0u);
    // Must be an ASSERT, since the next line indexes the first request.
    ASSERT_EQ(rig.server.requests().size(), 1u);
    EXPECT_EQ(rig.server.requests()[0].user_agent, "Quillery/0.1.14 (Windows; x64; Zero-Telemetry)");
}

TEST_F(UpdateCheck, FallsBackWhenThePrimaryCannotBeReachedOrAnswersOutside2xx) {
    rig.server.route("/api/version.json", answer("200 OK", R"({"version":"0.1.9","url":"u"})"));

    config.primary_manifest_url = testing::unreachable_url("/latest.json");
    auto refused = check_for_updates(rig.app, config);
    ASSERT_TRUE(refused.ok()) << refused.error().to_string();
    EXPECT_EQ(refused->latest_version, "0.1.9");
    // The running program is 0.1.14. Compared as text 0.1.9 would be newer, but part by part 9 is
    // below 14, so there is no update.
    EXPECT_FALSE(refused->update_available);

    // Brings back the reachable primary address; with the old one the 500 below would never be
    // asked for.
    config = rig.config();
    rig.server.route("/latest.json", answer("500 Internal Server Error", "down"));
    auto failed = check_for_updates(rig.app, config);
    ASSERT_TRUE(failed.ok()) << failed.error().to_string();
    EXPECT_EQ(failed->latest_version, "0.1.9");

    // A primary that sends no answer within its time is unreachable too.
    rig.server.route("/latest.json", stall_before_head());
    auto start = std::chrono::steady_clock::now();
    auto stalled = check_for_updates(rig.app, config);
    ASSERT_TRUE(stalled.ok()) << stalled.error().to_string();
    // The limit covers both the wait for the stalled primary and the fallback's answer, and lies
    // well under the 10 seconds of the stall.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // One hit for each of the three checks: refused, status 500 and stalled.
    EXPECT_EQ(rig.server.hits("/api/version.json"), 3u);
}

TEST_F(UpdateCheck, ReportsOnlyWhatTheFallbackGave) {
    rig.server.route("/latest.json", answer("404 Not Found", "gone"));
    config.fallback_manifest_url = testing::unreachable_url("/api/version.json");
    // The primary's 404 leaves no trace in the message, which names the fallback's address.
    EXPECT_EQ(error_text(), "Update error: Unable to reach update server: error sending request for url (" +
                                config.fallback_manifest_url + ")");

    config = rig.config();
    config.primary_manifest_url = testing::unreachable_url("/latest.json");
    // The roles are swapped: now the primary is out of reach and the fallback answers with an
    // error status.
    rig.server.route("/api/version.json", answer("503 Service Unavailable", ""));
    EXPECT_EQ(error_text(), "Update error: Update server returned HTTP status 503 Service Unavailable");

    rig.server.route("/api/version.json", answer("599 Whatever", ""));
    // 599 has no standard reason phrase. The message shows a placeholder and not the server's own
    // word, so the phrase does not come from the response.
    EXPECT_EQ(error_text(), "Update error: Update server returned HTTP status 599 <unknown status code>");
}

TEST_F(UpdateCheck, ABadBodyFromThePrimaryDoesNotFallBack) {
    const std::string invalid = "Update error: Invalid update manifest response: error decoding response body";
    // The fallback would give a good manifest, so a check that wrongly went on to it would succeed
    // and error_text would report that.
    rig.server.route("/api/version.json", answer("200 OK", kManifest));
    // Valid JSON, but without the fields a manifest needs.
    rig.server.route("/latest.json", answer("200 OK", "{}"));
    EXPECT_EQ(error_text(), invalid);
    // A repeated key is refused, where many JSON parsers would quietly keep one of the two values.
    rig.server.route("/latest.json", answer("200 OK", R"({"version":"1","version":"2","url":"u"})"));
    EXPECT_EQ(error_text(), invalid);

    // The body breaks off, or stops arriving.
    rig.server.route("/latest.json", [](Connection& c, const Request&) {
        // Announces 500 bytes and sends 11, then the handler returns.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\n{\"version\":");
    });
    EXPECT_EQ(error_text(), invalid);
    rig.server.route("/latest.json", [](Connection& c, const Request&) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\n{\"version\":");
        // Same start, but the connection is held open, so the client meets silence instead of an
        // early end.
        c.pause(std::chrono::seconds(10));
    });
    EXPECT_EQ(error_text(), invalid);
    // Still zero after the four bad bodies above.
    EXPECT_EQ(rig.server.hits("/api/version.json"), 0u);
}

TEST_F(UpdateCheck, FollowsTenRedirectsButNotEleven) {
    rig.server.route("/final.json", answer("200 OK", kManifest));
    rig.redirects(10, "/final.json");
    config.primary_manifest_url = rig.server.url("/hop/1");
    auto ten = check_for_updates(rig.app, config);
    ASSERT_TRUE(ten.ok()) << ten.error().to_string();
    EXPECT_EQ(ten->latest_version, "0.2.0");

    rig.redirects(11, "/final.json");
    // The primary still points at the same chain, so both attempts fail on it and the reported
    // error is the fallback's. It names hop 11, the address whose answer was one redirect too
    // many.
    config.fallback_manifest_url = rig.server.url("/hop/1");
    EXPECT_EQ(error_text(), "Update error: Unable to reach update server: error following redirect for url (" +
                                rig.server.url("/hop/11") + ")");
}

TEST_F(UpdateCheck, RefusesPlainHttpAndUntrustedServers) {
    // A redirect away from HTTPS is not followed.
    rig.server.route("/latest.json", [&](Connection& c, const Request&) {
        c.send(response("301 Moved Permanently", "", "Location: http://127.0.0.1:1/latest.json\r\n"));
    });
    config.fallback_manifest_url = "http://127.0.0.1:1/api/version.json";
    // A builder error, not an error sending the request: the address is refused for its scheme,
    // not because nothing answers there.
    EXPECT_EQ(error_text(), "Update error: Unable to reach update server: builder error for url (" +
                                config.fallback_manifest_url + ")");

    // A server whose authority the client does not trust is unreachable.
    rig.server.route("/latest.json", answer("200 OK", kManifest));
    // Both routes hold a good manifest, so only the certificate check can make this fail.
    rig.server.route("/api/version.json", answer("200 OK", kManifest));
    config = rig.config();
    config.ca_file = rig.stranger.pem_file().string();
    EXPECT_EQ(error_text(), "Update error: Unable to reach update server: error sending request for url (" +
                                config.fallback_manifest_url + ")");
}

TEST_F(UpdateCheck, LoopbackBypassesTheEnvironmentsProxy) {
    testing::ScopedEnv env;
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        // Nothing answers at this proxy address, so a successful check shows that no proxy was
        // used.
        env.set(name, testing::unreachable_url(""));
    }
    // Cleared so that the bypass cannot come from an exemption list in the environment.
    env.unset("no_proxy");
    env.unset("NO_PROXY");
    rig.server.route("/latest.json", answer("200 OK", kManifest));
    auto r = check_for_updates(rig.app, config);
    EXPECT_TRUE(r.ok()) << r.error().to_string();
}

TEST_F(UpdateCheck, GoesThroughTheEnvironmentsProxyUnlessNoProxyNamesTheHost) {
    testing::ConnectProxy proxy(rig.server.port());
    testing::ScopedEnv env;
    env.set("https_proxy", proxy.url());
    env.unset("HTTPS_PROXY");
    env.unset("no_proxy");
    env.unset("NO_PROXY");
    rig.server.route("/latest.json", answer("404 Not Found", ""));
    rig.server.route("/api/version.json", answer("200 OK", kManifest));
    // These addresses use a host name instead of the loopback address, for which the proxy would
    // be bypassed.
    config.primary_manifest_url = rig.server.proxied_url("/latest.json");
    config.fallback_manifest_url = rig.server.proxied_url("/api/version.json");

    // The proxy's own "200 Connection established" is not the server's 404.
    auto r = check_for_updates(rig.app, config);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->latest_version, "0.2.0");
    const std::string target = std::string(testing::kProxiedHost) + ":" + std::to_string(rig.server.port());
    // Two tunnels to the same target: one for the primary's 404, one for the fallback.
    EXPECT_EQ(proxy.targets(), (std::vector<std::string>{target, target}));

    // Without the proxy the made-up host name resolves nowhere.
    env.set("no_proxy", testing::kProxiedHost);
    EXPECT_EQ(error_text(), "Update error: Unable to reach update server: error sending request for url (" +
                                config.fallback_manifest_url + ")");
    // Still the two from the first check, so the second opened no tunnel.
    EXPECT_EQ(proxy.targets().size(), 2u);
}

TEST(ShippedConfig, AsksTheMakersServersOverHttpsWithTheirLimits) {
    // Only the scheme and the end of each address are pinned, so the host can change without
    // touching this test.
    const Config& shipped = Config::shipped();
    EXPECT_TRUE(shipped.primary_manifest_url.starts_with("https://"));
    EXPECT_TRUE(shipped.primary_manifest_url.ends_with("/latest.json"));
    EXPECT_TRUE(shipped.fallback_manifest_url.starts_with("https://"));
    EXPECT_TRUE(shipped.fallback_manifest_url.ends_with("/api/version.json"));
    EXPECT_TRUE(shipped.ca_file.empty());  // the system's authorities
    // The stall test wants its answer within 3 seconds, so the rig's config cannot be using this
    // limit.
    EXPECT_EQ(shipped.check_timeout, std::chrono::seconds(8));
    EXPECT_EQ(shipped.download_timeout, std::chrono::seconds(180));
    EXPECT_EQ(shipped.progress_interval, std::chrono::milliseconds(50));
    EXPECT_TRUE(shipped.temp_dir.empty());  // the system's temporary folder
}

}  // namespace
}  // namespace quillery::updater
