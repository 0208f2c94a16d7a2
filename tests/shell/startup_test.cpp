// Start-up: the setup hook's steps and the whole run over the in-memory host.
#include "quillery/shell/startup.hpp"

#include <fstream>
#include <thread>

#include "quillery/shell/tray.hpp"
#include "quillery/shell/window_sizes.hpp"
#include "shell_fixture.hpp"

namespace quillery::shell::test {
namespace {

using Strings = std::vector<std::string>;

// Gives these tests their own suite name. It also hides the shell's type of the same name in this
// namespace, which is why the tests further down write shell::Startup.
class Startup : public ShellTest {};

// The marker must match one whole argument exactly, case included, and may stand anywhere in the
// list.
TEST_F(Startup, LaunchAtLoginMarker) {
    struct Case {
        Strings args;
        bool autostart;
    };
    const Case cases[] = {
        {{"quillery"}, false},
        {{"quillery", "--autostart"}, true},
        {{"quillery", "x", "--autostart", "y"}, true},
        {{"--autostart"}, true},  // the program path counts too
        {{"quillery", "--Autostart"}, false},
        {{"quillery", "--autostart=1"}, false},
        {{"quillery", " --autostart"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_autostart_launch(c.args), c.autostart) << c.args.back();
}

// The dock starts collapsed, 12 wide, when either the setting or the launch marker asks for it. It
// starts expanded, 390 wide, only when neither does.
TEST_F(Startup, DockStateFollowsLaunchAndStartMinimised) {
    struct Case {
        bool start_minimized;
        Strings args;
        uint32_t width;
    };
    const Case cases[] = {
        {true, {"quillery"}, 12},
        {false, {"quillery"}, 390},
        {false, {"quillery", "--autostart"}, 12},
        {false, {"quillery", "--AUTOSTART"}, 390},
    };
    // The windows are created once and setup_app then runs again for each case, so every row also
    // has to undo the width left by the one before.
    create_windows();
    for (const auto& c : cases) {
        AppSettings s;
        s.start_minimized = c.start_minimized;
        // Kept false even in the row launched with the marker, which shows that the command line
        // decides and not this setting.
        s.autostart = false;  // never consulted
        store_settings(s);
        setup_app(handle, std::chrono::steady_clock::now(), c.args);
        EXPECT_EQ(window("main")->inner_size().value().width, c.width) << c.start_minimized << " " << c.args.back();
    }
}

TEST_F(Startup, SetupHookBringsEverythingIntoBeing) {
    create_windows();
    // The start time is moved 25 ms into the past, so the recorded duration has a known lower
    // bound without any sleeping.
    setup_app(handle, std::chrono::steady_clock::now() - std::chrono::milliseconds(25), {"quillery"});
    auto dock = window("main");
    // No settings were stored, so this is the default outcome: collapsed at the right edge,
    // centred in height.
    EXPECT_EQ(dock->inner_size().value(), (host::PhysicalSize{12, 640}));
    EXPECT_EQ(dock->outer_position().value(), (host::PhysicalPosition{1908, 200}));
    EXPECT_TRUE(dock->is_always_on_top().value());
    EXPECT_TRUE(app.tray());
    // Three combinations for a new note, then three for all notes, in the order of registration.
    EXPECT_EQ(app.registered_shortcuts(),
              (Strings{"alt+shift+n", "ctrl+alt+n", "super+alt+n", "alt+shift+a", "ctrl+alt+a", "super+alt+a"}));
    auto startup = states->diagnostics->snapshot()[OpKind::Startup];
    // Exactly one sample: start-up is measured once per run of the hook.
    EXPECT_EQ(startup.count, 1u);
    EXPECT_GE(startup.total_ms, 25u);
    EXPECT_TRUE(process_app_handle().has_value());
    // The session notices are hooked.
    unlock_vault();
    // Locking the user's session must lock the vault too. Without the unlock just before, the
    // check below would pass even if no notice arrived.
    app.lock_session();
    EXPECT_FALSE(vault_unlocked());
}

TEST_F(Startup, ATakenHotKeyLeavesTheOthers) {
    create_windows();
    // Simulates another program holding one combination. The registration that fails must be
    // skipped without ending the loop, so the five others remain.
    app.set_shortcut_taken("ctrl+alt+n");
    setup_app(handle, std::chrono::steady_clock::now(), {"quillery"});
    EXPECT_EQ(app.registered_shortcuts(),
              (Strings{"alt+shift+n", "super+alt+n", "alt+shift+a", "ctrl+alt+a", "super+alt+a"}));
}

TEST_F(Startup, WithoutADockOrADatabaseTheRestStillStarts) {
    // No window table at all, and a poisoned database: defaults everywhere.
    states->db->guarded().poison();
    setup_app(handle, std::chrono::steady_clock::now(), {"quillery"});
    EXPECT_TRUE(app.tray());
    EXPECT_EQ(app.registered_shortcuts().size(), 6u);
    EXPECT_EQ(states->diagnostics->snapshot()[OpKind::Startup].count, 1u);
}

TEST_F(Startup, UnreadableSettingsRowGivesACollapsedDock) {
    create_windows();
    // Valid as a database row but broken as JSON, so the failure happens in parsing and not in
    // reading.
    put_row("app_settings", "{not json");
    setup_app(handle, std::chrono::steady_clock::now(), {"quillery"});
    // Falls back to the same collapsed dock on the right that a fresh database gives.
    EXPECT_EQ(window("main")->inner_size().value(), (host::PhysicalSize{12, 640}));
    EXPECT_EQ(window("main")->outer_position().value().x, 1908);
}

// A reply that keeps what it was given.
struct KeptReply : host::Reply {
    // Both start empty, so a test can tell which way a command was answered.
    std::string resolved, rejected;
    void resolve(const std::string& v) override { resolved = v; }
    void reject(const std::string& v) override { rejected = v; }
};

// Uses no fixture, because shell::run opens the database and creates the shared states itself. The
// run_host callback takes the place of the platform's event loop and plays a short session on the
// in-memory host.
TEST(Run, StartsTheHostWithStatesHandlersAndContext) {
    shell::testing::reset_process_state();
    // Has to exist before run is called, so that the database is opened in the private folder.
    quillery::testing::IsolatedUser user;
    shell::Startup startup;
    startup.args = {"quillery", "--autostart"};
    // Filled in while the context is built and compared at the end, to show that this work happens
    // on a different thread from the caller's.
    std::thread::id context_thread;
    startup.build_context = [&] {
        context_thread = std::this_thread::get_id();
        host::AppContext c;
        c.product_name = "Quillery";
        c.windows = frontend::window_table();
        return c;
    };
    std::optional<DiagnosticsSnapshot> seen;
    Strings window_events;
    // Returning false means that the command is not known here, and that answer must reach the
    // host unchanged. The probe also takes a snapshot while the states are still alive.
    startup.commands = [&](const AppHandle& app, host::Invocation& inv) {
        if (inv.command != "probe") return false;
        seen = app.diagnostics()->snapshot();
        inv.reply->resolve(app.db() && app.vault() ? "true" : "false");
        return true;
    };
    bool ran = false;
    // Everything the host needs arrives in the options; the checks sit inside the callback because
    // the app exists only here.
    startup.run_host = [&](host::RunOptions options) {
        ran = true;
        EXPECT_EQ(options.context.windows.size(), 3u);
        EXPECT_NE(options.data_dir.find(user.data.path().string()), std::string::npos);
        host::MemoryApp app(options.context);
        app.set_window_event_handler(options.window_event_handler);
        // The setup hook from the options runs as part of the start, so the dock already has its
        // place on the next line.
        app.start(options.setup);
        auto dock = std::dynamic_pointer_cast<host::MemoryWindow>(app.get_window("main"));
        // Collapsed because of the marker in the arguments.
        EXPECT_EQ(dock->inner_size().value(), (host::PhysicalSize{12, 640}));
        // Window events reach the shell: Settings hides instead of closing.
        auto settings = std::dynamic_pointer_cast<host::MemoryWindow>(app.get_window("settings"));
        // False means that the close was refused: the window-event handler kept the window alive.
        EXPECT_FALSE(settings->user_close());
        auto reply = std::make_shared<KeptReply>();
        host::Invocation probe{"probe", "{}", "main", reply};
        EXPECT_TRUE(options.command_handler(probe));
        EXPECT_EQ(reply->resolved, "true");
        host::Invocation other{"other", "{}", "main", reply};
        EXPECT_FALSE(options.command_handler(other));
        app.click_tray_item("quit");
        shell::testing::reset_process_state();  // ends the watcher before the app goes
        // The −1 stands for no exit requested, so a quit item that did nothing cannot be taken for
        // exit code 0.
        return app.exit_code().value_or(-1);
    };
    // The value returned by run_host becomes the result of run.
    EXPECT_EQ(shell::run(std::move(startup)), 0);
    EXPECT_TRUE(ran);
    // A default thread id would also differ from this one, but the window count checked inside the
    // callback proves that build_context ran.
    EXPECT_NE(context_thread, std::this_thread::get_id());
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)[OpKind::Startup].count, 1u);
}

// The database is opened before the host starts, so a failure ends the program with code 1 and a
// message, and no window appears.
TEST(Run, ADatabaseThatCannotBeOpenedStopsBeforeAnyWindow) {
    shell::testing::reset_process_state();
    quillery::testing::IsolatedUser user;
    // The data folder's place is taken by a file.
    std::string blocker = (user.data.path() / "blocker").string();
    // The temporary stream is closed at the end of the statement, so the file is on disk before
    // run looks at the path.
    std::ofstream(blocker) << "x";
    // Points the data folder at a regular file, inside which no database can be created.
    user.env.set("QUILLERY_DATA_DIR", blocker);
    shell::Startup startup;
    startup.args = {"quillery"};
    bool ran = false;
    // Would return 0 if it were called, so the exit code and the flag both reveal a start that
    // should not have happened.
    startup.run_host = [&](host::RunOptions) {
        ran = true;
        return 0;
    };
    ::testing::internal::CaptureStderr();
    int code = shell::run(std::move(startup));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(ran);
    // rfind with position 0 tests only the beginning of the text; what follows depends on the
    // error and is left open.
    EXPECT_EQ(err.rfind("Failed to initialize database: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
}

}  // namespace
}  // namespace quillery::shell::test
