// The three update commands through the dispatcher, against a loopback HTTPS
// server: binding, task or UI thread, replies and progress events.
#include <nlohmann/json.hpp>

#include "command_fixture.hpp"
#include "quillery/updater/updater.hpp"
#include "updater_rig.hpp"

namespace quillery::test {
namespace {

using testing::Connection;
using testing::Request;
using testing::response;

// Puts the shared command fixture together with a loopback update server. The update commands run
// under their own context, so the rig's addresses and settings reach them while the application
// and its states stay those of the base fixture.
class UpdateCommands : public CommandTest {
protected:
    // Must stay declared before updates_ctx: members are built in declaration order, and the
    // initialiser of updates_ctx calls updates_options(), which reads rig.config().
    testing::UpdaterRig rig;
    commands::CommandContext updates_ctx{shell::AppHandle(app, states), updates_options()};

    commands::ContextOptions updates_options() {
        commands::ContextOptions o = options();
        o.updates = rig.config();
        return o;
    }

    // Dispatches through updates_ctx, not the base context, and blocks until the reply comes. When
    // none arrives, the stand-by outcome has ok false and the text "<no reply>", so the caller's
    // expectations fail readably.
    commands::Outcome send(const std::string& command, const std::string& args) {
        auto reply = std::make_shared<RecordingReply>();
        host::Invocation invocation{command, args, "settings", reply};
        EXPECT_TRUE(commands::dispatch_command(updates_ctx, invocation)) << command;
        return reply->wait().value_or(commands::Outcome{false, "<no reply>"});
    }
};

TEST_F(UpdateCommands, CheckRepliesWithTheResultRecordOrTheErrorText) {
    rig.server.route("/latest.json", [](Connection& c, const Request&) {
        c.send(response("200 OK", R"({"version":"v0.2.0","url":"https://example.invalid/setup.exe","size_bytes":7})"));
    });
    auto found = send("check_for_updates", "[]");  // no JSON argument, so any value will do
    EXPECT_TRUE(found.ok) << found.json;
    // The whole record is compared as text, so key order and the explicit nulls for absent fields
    // are part of the contract. The leading "v" of "v0.2.0" is kept in the reply, yet the version
    // still compares as newer than 0.1.14.
    EXPECT_EQ(found.json,
              R"({"current_version":"0.1.14","latest_version":"v0.2.0","update_available":true,"release_date":null,)"
              R"("release_notes":null,"download_url":"https://example.invalid/setup.exe","file_size_bytes":7,)"
              R"("sha256":null})");

    // An empty array is valid JSON but no manifest object, which leads to the decoding error even
    // though the status is 200.
    rig.server.route("/latest.json", [](Connection& c, const Request&) { c.send(response("200 OK", "[]")); });
    auto bad = send("check_for_updates", "{}");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.json, R"("Update error: Invalid update manifest response: error decoding response body")");
}

TEST_F(UpdateCommands, DownloadBindsItsArgumentsAndReportsProgress) {
    const std::string body(5000, 'q');
    rig.server.route("/setup.exe", [&](Connection& c, const Request&) { c.send(response("200 OK", body)); });
    const std::string url = rig.server.url("/setup.exe");

    // Four ways for `url` not to bind: absent, null, a number, and arguments that are no object at
    // all.
    for (const char* args : {R"({})", R"({"url":null})", R"({"url":5})", R"(["x"])"}) {
        auto r = send("download_update", args);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.json.find("invalid args `url` for command `download_update`"), std::string::npos) << r.json;
    }
    auto wrong_kind = send("download_update", nlohmann::json{{"url", url}, {"expectedSha256", 1}}.dump());
    EXPECT_NE(wrong_kind.json.find("invalid args `expectedSha256`"), std::string::npos) << wrong_kind.json;

    // A null digest binds, so the refusal comes from the updater and not from argument checking.
    // The hit count of zero shows that it refuses before asking the server for anything.
    auto no_digest = send("download_update", nlohmann::json{{"url", url}, {"expectedSha256", nullptr}}.dump());
    EXPECT_FALSE(no_digest.ok);
    EXPECT_EQ(no_digest.json.rfind("\"Update error: ", 0), 0u) << no_digest.json;
    EXPECT_EQ(rig.server.hits("/setup.exe"), 0u);

    auto saved =
        send("download_update", nlohmann::json{{"url", url}, {"expectedSha256", testing::sha256_of(body)}}.dump());
    ASSERT_TRUE(saved.ok) << saved.json;
    // The reply is a JSON string, so it is parsed to drop quotes and escapes before it serves as a
    // path.
    auto path = nlohmann::json::parse(saved.json).get<std::string>();
    EXPECT_EQ(testing::read_file(path), body);
    // Only the last event is pinned; how many come before it is left open.
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(
        events().back(),
        std::make_pair(std::string("update-download-progress"),
                       std::string(R"({"downloaded_bytes":5000,"total_bytes":5000,"percent":100.0,"done":true})")));
}

TEST_F(UpdateCommands, InstallRefusesBeforeQuittingAndBindsItsPath) {
    auto missing = send("install_update_and_restart", R"({"installerPath":"/no/such/installer.exe"})");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.json, R"("Update error: Update installer not found at /no/such/installer.exe")");

    // The snake_case spelling does not bind; the argument has to be sent as installerPath.
    auto unbound = send("install_update_and_restart", R"({"installer_path":"/x"})");
    EXPECT_FALSE(unbound.ok);
    EXPECT_NE(unbound.json.find("invalid args `installerPath` for command `install_update_and_restart`"),
              std::string::npos);
    // No exit code means that neither refusal asked the application to quit.
    EXPECT_FALSE(app.exit_code());
}

}  // namespace
}  // namespace quillery::test
