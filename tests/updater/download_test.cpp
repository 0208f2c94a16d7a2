// The installer download against a loopback HTTPS server.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>

#include "quillery/updater/files.hpp"
#include "quillery/updater/updater.hpp"
#include "updater_rig.hpp"

namespace quillery::updater {
namespace {

namespace fs = std::filesystem;
using testing::Connection;
using testing::read_file;
using testing::Request;
using testing::response;
using testing::sha256_of;

// Fetches installers from a local HTTPS server with download_update and checks what is left: the
// returned path, the file's content and mode, the progress events and the digest kept in the
// session. The digest match is the turning point. Before it the file has mode 0600 and no event
// says done; after it the file is executable, its digest is recorded and one last event says done.
// Routes must be set before the download starts, and events and session entries add up over the
// downloads of one test. File modes are read with lstat, so a link would show its own mode and not
// its target's.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Gives the same bytes on each run: 7, 138, 18 and so on. The pattern repeats after 251 bytes, a
// prime that divides none of the chunk sizes used here, so a lost, doubled or swapped chunk
// changes the content and the digest.
std::string payload(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + 7) % 251);
    return out;
}

// Sends the body in pieces with a pause after each.
testing::Route trickle(std::string body, std::size_t piece, std::chrono::milliseconds gap, bool with_length = true) {
    // Copies everything it uses, since it runs after trickle has returned.
    return [=](Connection& c, const Request&) {
        std::string head = response("200 OK", "", "", false);
        // The status line with its line break is 17 characters long (15 and 2), so the header
        // lands right behind it, as the first one.
        if (with_length) head.insert(17, "Content-Length: " + std::to_string(body.size()) + "\r\n");
        c.send(head);
        for (std::size_t at = 0; at < body.size(); at += piece) {
            // A failed send means that the client has gone; going on would only sit out the
            // remaining pauses. The last piece may be shorter, as substr stops at the end of the
            // body.
            if (!c.send(std::string_view(body).substr(at, piece))) return;
            c.pause(gap);
        }
    };
}

class Download : public ::testing::Test {
protected:
    testing::UpdaterRig rig;
    // Taken from the rig, which therefore has to be declared first.
    Config config = rig.config();
    Session session;
    // Where the download is expected to put its file. The fixture only works out the path; the
    // folder is left for download_update to create.
    fs::path folder = rig.dir.path() / "tmp" / "quillery-updates";

    // Takes a path on the local server. Calls within a test share one session, which the test for
    // a single download at a time depends on.
    AppResult<std::string> download(const std::string& path, std::optional<std::string> digest) {
        return download_update(rig.app, rig.server.url(path), digest, config, session);
    }
    // Returns the events of the whole test so far, not just of the last download, and checks on
    // the way that each carries the expected name.
    std::vector<nlohmann::json> progress() const {
        std::vector<nlohmann::json> out;
        for (const auto& e : rig.app.events()) {
            EXPECT_EQ(e.event, "update-download-progress");
            out.push_back(nlohmann::json::parse(e.payload_json));
        }
        return out;
    }
};

TEST_F(Download, SavesVerifiesAndReportsTheInstaller) {
    const std::string body = payload(100 * 1024);
    rig.server.route("/v2/setup.exe", [&](Connection& c, const Request&) { c.send(response("200 OK", body)); });
    std::string lower = sha256_of(body);
    // The cast matters: tolower is undefined for negative values, which a plain char can hold.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

    // Blanks, a line break and small letters around the right digest must not prevent the match.
    auto path = download("/v2/setup.exe", "  " + lower + "\n");
    ASSERT_TRUE(path.ok()) << path.error().to_string();
    EXPECT_EQ(*path, (folder / "setup.exe").string());
    EXPECT_EQ(read_file(*path), body);
    EXPECT_EQ(mode_of(*path), 0700u);  // executable once it matched
    EXPECT_EQ(mode_of(folder), 0700u);
    // The session keeps the digest in capitals and without blanks, not the text that was passed
    // in.
    EXPECT_EQ(session.verified_digest(*path), sha256_of(body));
    EXPECT_EQ(rig.server.requests().at(0).user_agent, "Quillery-Updater/1.0 (Windows; x64)");

    auto events = progress();
    // Guards the index size() - 2 below, which would wrap round with fewer than two events.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), nlohmann::json::parse(R"({"downloaded_bytes":102400,"total_bytes":102400,)"
                                                   R"("percent":100.0,"done":true})"));
    // The chunk that reaches the announced length is always reported.
    EXPECT_EQ(
        events[events.size() - 2],
        nlohmann::json::parse(R"({"downloaded_bytes":102400,"total_bytes":102400,"percent":100.0,"done":false})"));
    for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_FALSE(events[i]["done"].get<bool>());
}

TEST_F(Download, ProgressComesAtMostEvery50msAndEndsWithDone) {
    const std::string body = payload(40 * 1000);
    // 40 pieces with 8 ms after each take at least 320 ms. At one event per 50 ms that allows
    // about six, so the four demanded below leave some slack.
    rig.server.route("/slow.exe", trickle(body, 1000, std::chrono::milliseconds(8)));
    ASSERT_TRUE(download("/slow.exe", sha256_of(body)).ok());

    auto times = rig.app.times();
    auto events = progress();
    ASSERT_GE(events.size(), 4u);
    // Regular events keep their distance; only the one that reaches the
    // length and the final one may come closer.
    for (std::size_t i = 1; i + 2 < times.size(); ++i) {
        // 45 instead of 50 ms, because the times are taken on the receiving side and may shift a
        // little. With six events, i runs from 1 to 3, which leaves out the last two.
        EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(45)) << "event " << i;
    }
    std::uint64_t last = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        auto now = events[i]["downloaded_bytes"].get<std::uint64_t>();
        // Strictly more each time, starting from 0, so an event without new bytes would fail. The
        // loop stops before the final event, which repeats the full count.
        EXPECT_GT(now, last);
        // For example, 10000 of 40000 bytes must give 25.
        EXPECT_DOUBLE_EQ(events[i]["percent"].get<double>(), static_cast<double>(now) / 40000.0 * 100.0);
        last = now;
    }
    EXPECT_TRUE(events.back()["done"].get<bool>());
}

TEST_F(Download, WithoutContentLengthTheTotalIsZero) {
    const std::string body = payload(20 * 1000);
    // The 60 ms gap is longer than the 50 ms between events, so progress is reported while the
    // body is still coming in.
    rig.server.route("/nolength.exe", trickle(body, 5000, std::chrono::milliseconds(60), false));
    ASSERT_TRUE(download("/nolength.exe", sha256_of(body)).ok());
    auto events = progress();
    ASSERT_GE(events.size(), 2u);
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["total_bytes"], 0);
        // Without a known total there is nothing to divide by, so the share stays 0 until the
        // final event sets it to 100.
        EXPECT_EQ(events[i]["percent"], 0.0);
    }
    EXPECT_EQ(events.back(),
              nlohmann::json::parse(R"({"downloaded_bytes":20000,"total_bytes":0,"percent":100.0,"done":true})"));
}

TEST_F(Download, AChunkedBodyWithTrailersIsSavedWhole) {
    rig.server.route("/chunked.exe", [](Connection& c, const Request&) {
        c.send(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Check\r\nConnection: close\r\n\r\n"
            "5\r\nhello\r\n6\r\n world\r\n0\r\nX-Check: done\r\n\r\n");
    });
    // 5 and 6 bytes make the 11 of the joined text. Chunk sizes or the trailer in the file would
    // change the digest.
    auto path = download("/chunked.exe", sha256_of("hello world"));
    ASSERT_TRUE(path.ok()) << path.error().to_string();
    EXPECT_EQ(read_file(*path), "hello world");
    EXPECT_EQ(progress().back(),
              nlohmann::json::parse(R"({"downloaded_bytes":11,"total_bytes":0,"percent":100.0,"done":true})"));
}

TEST_F(Download, AWrongDigestDeletesTheFile) {
    const std::string body = "not the installer you expected";
    rig.server.route("/setup.exe", [&](Connection& c, const Request&) { c.send(response("200 OK", body)); });
    // Has the right form but does not match. The message must show it in capitals, like the
    // computed one.
    const std::string expected(64, 'a');
    auto r = download("/setup.exe", expected);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "Update error: Integrity verification failed! Expected SHA256 " +
                                         std::string(64, 'A') + ", but got " + sha256_of(body) + ".");
    EXPECT_FALSE(fs::exists(folder / "setup.exe"));
    // The body arrived whole, but the final event is held back until the digest matches.
    for (const auto& e : progress()) EXPECT_FALSE(e["done"].get<bool>());

    // Not 64 hexadecimal characters: never a match.
    EXPECT_FALSE(download("/setup.exe", "abc").ok());
    EXPECT_FALSE(fs::exists(folder / "setup.exe"));
}

TEST_F(Download, RefusesWithoutADigestBeforeAnyRequest) {
    // A missing digest and one made of blanks are treated alike.
    for (const std::optional<std::string>& digest : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
        auto r = download("/setup.exe", digest);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), AppError::Kind::Update);
    }
    // With no request and no folder, the refusal came before both network and disk were touched.
    EXPECT_TRUE(rig.server.requests().empty());
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Download, FailuresBeforeTheBody) {
    rig.server.route("/missing.exe", [](Connection& c, const Request&) { c.send(response("404 Not Found", "x")); });
    rig.server.route("/hop/final.exe", [](Connection& c, const Request&) { c.send(response("200 OK", "x")); });
    rig.redirects(11, "/hop/final.exe");
    // The authority is set per row, because the last row needs a client that trusts a different
    // one.
    struct Case {
        std::string url;
        std::string message;
        std::string ca;
    };
    const std::string ok_ca = config.ca_file;
    const Case cases[] = {
        {rig.server.url("/missing.exe"), "Update error: Download failed with HTTP status 404 Not Found", ok_ca},
        {"http://127.0.0.1:1/setup.exe",
         "Update error: Failed to initiate update download: builder error for url (http://127.0.0.1:1/setup.exe)",
         ok_ca},
        {rig.server.url("/hop/1"),
         "Update error: Failed to initiate update download: error following redirect for url (" +
             rig.server.url("/hop/11") + ")",
         ok_ca},
        {rig.server.url("/hop/final.exe"),
         "Update error: Failed to initiate update download: error sending request for url (" +
             rig.server.url("/hop/final.exe") + ")",
         rig.stranger.pem_file().string()},
    };
    for (const auto& c : cases) {
        config.ca_file = c.ca;
        // The digest has a valid form, so it cannot be the reason for the refusal and each row
        // fails at its own point.
        auto r = download_update(rig.app, c.url, std::string(64, 'A'), config, session);
        ASSERT_FALSE(r.ok()) << c.url;
        EXPECT_EQ(r.error().to_string(), c.message);
    }
    EXPECT_TRUE(rig.app.events().empty());
    // The 404 came with a body, which must not be saved as an installer.
    EXPECT_FALSE(fs::exists(folder / "missing.exe"));
}

TEST_F(Download, ABrokenOrStalledBodyLeavesThePartialFile) {
    const std::string message = "Update error: Error while streaming download chunks: error decoding response body";
    rig.server.route("/cut.exe", [](Connection& c, const Request&) {
        // Breaks off after 400 of the 1000 announced bytes.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(400, 'x'));
    });
    rig.server.route("/stall.exe", [](Connection& c, const Request&) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(300, 'y'));
        // Keeps the connection open after 300 bytes, so the client meets silence rather than an
        // early end. Both cases must give the same message.
        c.pause(std::chrono::seconds(10));
    });
    for (const char* path : {"/cut.exe", "/stall.exe"}) {
        auto r = download(path, std::string(64, 'A'));
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.error().to_string(), message);
        // The + 1 skips the leading slash. Joined with an absolute path, folder would be dropped
        // and the result would be /cut.exe.
        fs::path partial = folder / std::string(path + 1);
        EXPECT_TRUE(fs::exists(partial)) << path;
        EXPECT_EQ(mode_of(partial), 0600u);  // never made executable
        EXPECT_FALSE(session.verified_digest(partial.string()));
    }
}

TEST_F(Download, OneDownloadAtATime) {
    const std::string body = payload(10 * 1000);
    std::promise<void> started;
    // The route is asked again by the last download, and setting a promise twice throws, so only
    // the first call may signal.
    std::atomic<int> calls{0};
    auto release = std::make_shared<std::promise<void>>();
    // A shared future can be waited on by more than one call of the handler. Once it is set, the
    // last download passes straight through.
    auto released = release->get_future().share();
    rig.server.route("/held.exe", [&, released](Connection& c, const Request&) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
        if (calls++ == 0) started.set_value();
        // The limit keeps the server from hanging if the test stops before the release.
        released.wait_for(std::chrono::seconds(5));
        c.send(body);
    });
    // Longer than the 5 seconds the handler may hold the body, so the first download does not time
    // out meanwhile.
    config.download_timeout = std::chrono::seconds(10);
    // The async policy forces a thread; a deferred call would not start until get() and the wait
    // below would fail.
    auto first = std::async(std::launch::async, [&] { return download("/held.exe", sha256_of(body)); });
    // Once the handler runs, the first download is surely under way, so the second cannot overtake
    // it.
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

    auto second = download("/held.exe", sha256_of(body));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().to_string(), "Update error: An update is already being downloaded.");
    release->set_value();
    EXPECT_TRUE(first.get().ok());
    // Counted before the last download, this shows that the refused one sent no request.
    EXPECT_EQ(rig.server.hits("/held.exe"), 1u);
    // Once it ended, the next may start.
    EXPECT_TRUE(download("/held.exe", sha256_of(body)).ok());
}

TEST_F(Download, RefusesAFolderThatIsNotPrivatelyOurs) {
    rig.server.route("/setup.exe", [](Connection& c, const Request&) { c.send(response("200 OK", "x")); });
    fs::create_directories(rig.dir.path() / "elsewhere");
    // Creates only the parent, so that the link can take the folder's own name.
    fs::create_directories(folder.parent_path());
    fs::create_directory_symlink(rig.dir.path() / "elsewhere", folder);
    auto r = download("/setup.exe", sha256_of("x"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
    // Nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(rig.dir.path() / "elsewhere"));

    // A folder of ours with a wider mode is narrowed.
    fs::remove(folder);
    fs::create_directory(folder);
    // Set explicitly, because the mode given at creation is reduced by the process's umask.
    fs::permissions(folder, fs::perms::all);
    ASSERT_TRUE(download("/setup.exe", sha256_of("x")).ok());
    EXPECT_EQ(mode_of(folder), 0700u);
}

TEST_F(Download, RefusesATemporaryFolderThatIsNotText) {
    // The byte 0xFF never occurs in valid UTF-8, so this path could not be returned as text.
    config.temp_dir = rig.dir.path() / "bad\xff";
    auto r = download("/setup.exe", sha256_of("x"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Update);
    EXPECT_TRUE(rig.server.requests().empty());
}

TEST(InstallerFileName, TakesOnlyAPlainExeSegment) {
    struct Case {
        const char* url;
        const char* name;
    };
    // The part after the last slash is used only if it ends in .exe, in small letters, and holds
    // no backslash, colon or zero byte; otherwise the fixed name is used. A query or fragment is
    // not cut off first, so setup.exe?sig=1 does not end in .exe and gets the fixed name.
    const Case cases[] = {
        {"https://x/dl/setup.exe", "setup.exe"},
        {"https://x/dl/setup.exe?sig=1", "Quillery_setup.exe"},
        {"https://x/dl/setup.exe#top", "Quillery_setup.exe"},
        {"https://x/dl/Setup.EXE", "Quillery_setup.exe"},
        {"https://x/dl/", "Quillery_setup.exe"},
        {"https://x/.exe", ".exe"},
        {"https://x/a.exe", "a.exe"},
        {"https://x/dl/setup.exe/", "Quillery_setup.exe"},
        {"https://x/a\\b.exe", "Quillery_setup.exe"},
        {"https://x/c:a.exe", "Quillery_setup.exe"},
        {"https://x/Quillery 0.2.0.exe", "Quillery 0.2.0.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(installer_file_name(c.url), c.name) << c.url;
    }
    EXPECT_EQ(installer_file_name(std::string_view("https://x/a\0b.exe", 17)), "Quillery_setup.exe");
}

}  // namespace
}  // namespace quillery::updater
