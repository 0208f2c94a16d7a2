// System commands: links, the save dialog, fonts, launch at login,
// diagnostics and the pages' log line.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "command_fixture.hpp"
#include "quillery/platform/data_protection.hpp"

namespace quillery::test {
namespace {

// These rules are plain functions of their input, so the tests need neither a database nor a host.
TEST(SystemRules, LinksOpenOnlyWithAllowedSchemes) {
    struct Row {
        const char* typed;
        const char* opened;  // nullptr: refused; "" : nothing opened
    };
    for (const Row& row : {
             Row{"   ", ""},
             Row{"  example.com/path \n", "https://example.com/path"},
             Row{"https://example.com", "https://example.com"},
             Row{"HTTP://example.com", "HTTP://example.com"},
             Row{"mailto:help@example.com", "mailto:help@example.com"},
             Row{"tel:+15550100", "tel:+15550100"},
             Row{"localhost", "http://localhost"},
             Row{"localhost:8080/x", "http://localhost:8080/x"},
             Row{"localhostx", "https://localhostx"},
             Row{"LOCALHOST:80", "https://LOCALHOST:80"},
             Row{"MAILTO:x@example.com", "https://MAILTO:x@example.com"},
             // A "://" further on is no scheme of the text.
             Row{"example.com/?next=file://x", "https://example.com/?next=file://x"},
             Row{"file:///etc/passwd", nullptr},
             Row{"javascript:alert(1)//://", nullptr},
             Row{"smb://server/share", nullptr},
         }) {
        SCOPED_TRACE(row.typed);
        auto r = commands::url_for_opening(row.typed);
        // Three results are told apart: a validation error for a refused scheme, success without a
        // link for blank text, and success with the link to open.
        if (!row.opened) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind(), AppError::Kind::Validation);
        } else if (!*row.opened) {
            ASSERT_TRUE(r.ok());
            EXPECT_FALSE(r->has_value());
        } else {
            ASSERT_TRUE(r.ok());
            // The fallback text makes a missing link show up as a readable mismatch instead of an
            // access to an empty optional.
            EXPECT_EQ(r->value_or("<none>"), row.opened);
        }
    }
}

TEST(SystemRules, SaveFiltersFollowTheExtension) {
    struct Row {
        const char* name;
        const char* filter;  // nullptr: no filter
        const char* pattern;
    };
    // The extension is what follows the last dot of the file name, so a.b.txt gives txt. A leading
    // dot or a dot in a folder name does not count, while a final dot gives an empty extension
    // that still gets the text filter. The type is matched without regard to case, but the pattern
    // keeps the typed case: Note.MD gives MD.
    for (const Row& row :
         {Row{"Note.MD", "Markdown", "MD"}, Row{"backup.json", "Quillery backup", "json"},
          Row{"a.b.txt", "Text file", "txt"}, Row{"README", nullptr, nullptr}, Row{".hidden", nullptr, nullptr},
          Row{"dir.d/file", nullptr, nullptr}, Row{"end.", "Text file", ""}}) {
        SCOPED_TRACE(row.name);
        auto f = commands::save_filter(row.name);
        ASSERT_EQ(f.has_value(), row.filter != nullptr);
        // Rows without a filter hold null pointers, which must not reach the string comparisons
        // below.
        if (!f) continue;
        EXPECT_EQ(f->name, row.filter);
        EXPECT_EQ(f->extensions, std::vector<std::string>{row.pattern});
    }
}

TEST(SystemRules, FontsAreSortedOnceWithoutVerticalVariants) {
    // Empty names, names starting with @ and the second b are dropped. The order is by character
    // code, so the capitals of Arial and DejaVu Sans come before the small b.
    EXPECT_EQ(commands::sorted_font_families({"b", "DejaVu Sans", "@MS Gothic", "", "b", "Arial"}),
              (std::vector<std::string>{"Arial", "DejaVu Sans", "b"}));
    // When filtering leaves nothing, the fallback list is returned instead of an empty one.
    EXPECT_EQ(commands::sorted_font_families({"@only", ""}), commands::kFallbackFonts);
    EXPECT_EQ(commands::kFallbackFonts.size(), 18u);
}

class SystemCommandsTest : public CommandTest {};

TEST_F(SystemCommandsTest, OpenExternalUrlHandsTheLinkToTheOpener) {
    EXPECT_EQ(ok("open_external_url", R"({"url":" example.org "})"), "null");
    EXPECT_EQ(ok("open_external_url", R"({"url":"   "})"), "null");
    EXPECT_NE(err("open_external_url", R"({"url":"file:///etc/passwd"})").find("Invalid input: only"),
              std::string::npos);
    // Three calls, one opened link: the blank one succeeds without opening anything, and the
    // refused one never reaches the opener.
    EXPECT_EQ(app.opened_urls(), std::vector<std::string>{"https://example.org"});
}

TEST_F(SystemCommandsTest, SaveTextFileWritesCancelsAndReportsIoErrors) {
    // An empty answer stands for a cancelled dialog, which the command reports as false and not as
    // an error.
    app.set_file_dialog_answer(std::nullopt);
    EXPECT_EQ(ok("save_text_file", R"({"fileName":"n.md","contents":"x"})", "settings"), "false");
    ASSERT_EQ(app.file_dialogs().size(), 1u);
    // The dialog belongs to the window that sent the call, not to the main window.
    EXPECT_EQ(app.file_dialogs()[0].parent, "settings");
    EXPECT_EQ(app.file_dialogs()[0].file_name, "n.md");

    auto target = user.data.path() / "out.md";
    app.set_file_dialog_answer(target.string());
    EXPECT_EQ(ok("save_text_file", R"({"fileName":"n.md","contents":"# Title\u00e9"})"), "true");
    std::ifstream in(target, std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written, "# Title\xc3\xa9");
    // Private to its owner, also a file that was readable by others before.
    for (const char* name : {"recovery-key.txt", "quillery-backup.json"}) {
        auto file = user.data.path() / name;
        // The temporary stream is closed at the end of this statement, so the file exists before
        // its mode is set to 0644. Saving must then narrow that to 0600.
        std::ofstream(file) << "old";
        std::filesystem::permissions(file, std::filesystem::perms(0644));
        app.set_file_dialog_answer(file.string());
        EXPECT_EQ(ok("save_text_file", R"({"fileName":"x","contents":"secret"})"), "true");
        EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600)) << name;
    }
    auto fresh = user.data.path() / "fresh.json";
    app.set_file_dialog_answer(fresh.string());
    EXPECT_EQ(ok("save_text_file", R"({"fileName":"x","contents":"secret"})"), "true");
    EXPECT_EQ(std::filesystem::status(fresh).permissions(), std::filesystem::perms(0600));

    app.set_file_dialog_answer((user.data.path() / "missing-dir" / "x.txt").string());
    // Only the start of the message is checked, because the rest describes the particular failure.
    EXPECT_EQ(err("save_text_file", R"({"fileName":"x.txt","contents":"x"})").rfind(R"("I/O error: )", 0), 0u);
    // A relative path is refused with a different kind of error than a path that cannot be
    // written.
    app.set_file_dialog_answer(std::string("relative.txt"));
    EXPECT_EQ(err("save_text_file", R"({"fileName":"x.txt","contents":"x"})").rfind(R"("Window management error: )", 0),
              0u);
}

TEST_F(SystemCommandsTest, AutostartAndVersion) {
    EXPECT_EQ(ok("get_autostart_status"), "false");
    EXPECT_EQ(ok("set_autostart_status", R"({"enable":true})"), "true");
    EXPECT_EQ(ok("get_autostart_status"), "true");
    // Launch at login is read from the host, not from the settings: turning it on leaves the
    // stored flag false.
    EXPECT_FALSE(stored_settings().autostart);
    app.fail_autostart("registry unavailable");
    EXPECT_EQ(err("get_autostart_status"), R"("Window management error: registry unavailable")");
    EXPECT_EQ(ok("get_app_version"), R"("0.1.14")");
}

TEST_F(SystemCommandsTest, SystemDetailsNameThisSystemAndTheKeyFileOfThisRun) {
    const std::string expected_key = platform::key_file()->string();
    const std::string reply = ok("get_system_details");
    // The value is left open after Linux, so more detail may follow it. The closing brace in the
    // next check shows that key_file is the last field.
    EXPECT_EQ(reply.rfind(R"({"system":"Linux)", 0), 0u) << reply;
    EXPECT_NE(reply.find(R"(,"key_file":")" + expected_key + "\"}"), std::string::npos) << reply;
}

TEST_F(SystemCommandsTest, MetricsAndFrontendLog) {
    EXPECT_EQ(ok("get_performance_metrics").rfind(R"({"startup":{"count":0,"total_ms":0,"max_ms":0},)", 0), 0u);
    // Metrics must still be readable when the lock around them is poisoned.
    diagnostics.guarded().poison();
    EXPECT_NE(ok("get_performance_metrics").find(R"("storage_stats":{"count":0)"), std::string::npos);

    // In the last row the C++ text holds a backslash and an n, which JSON decodes to a real line
    // break. It is printed as it is, so one message gives two lines and only the first has the
    // prefix.
    for (const auto& [msg, line] : std::vector<std::pair<std::string, std::string>>{
             {"ready", "[Frontend] ready\n"}, {"", "[Frontend] \n"}, {"two\\nlines", "[Frontend] two\nlines\n"}}) {
        ::testing::internal::CaptureStdout();
        std::string reply = ok("log_frontend", R"({"msg":")" + msg + R"("})");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), line);
        EXPECT_EQ(reply, "null");
    }
    ::testing::internal::CaptureStdout();
    // A message of the wrong type is refused before anything is printed.
    err("log_frontend", R"({"msg":5})");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(SystemCommandsTest, FrontendLogLineToAClosedPipeIsDropped) {
    // Text still in the buffer must go to the real output before the descriptor is swapped, or it
    // would end up in the pipe.
    std::fflush(stdout);
    int saved = ::dup(STDOUT_FILENO);
    int ends[2];
    // With the reading end closed, a write to the pipe fails with EPIPE and raises SIGPIPE, which
    // by default ends the process. The test therefore also shows that the process survives the
    // call.
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
    std::string reply = ok("log_frontend", R"({"msg":"nobody reads this"})");
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // Checked only after the real output is back, so that a failure message can be seen.
    EXPECT_EQ(reply, "null");
}

TEST_F(SystemCommandsTest, SystemFontsComeFromFontconfig) {
    // The test machine has DejaVu (scripts/setup installs it).
    std::string fonts = ok("get_system_fonts");
    EXPECT_EQ(fonts.front(), '[');
    EXPECT_NE(fonts.find(R"("DejaVu Sans")"), std::string::npos) << fonts;
    // A second call must give the same list in the same order.
    EXPECT_EQ(fonts, ok("get_system_fonts"));
}

}  // namespace
}  // namespace quillery::test
