// The hand-over run for real: a fake program to wait for, a fake installer
// and a fake program to start again.
#include "quillery/updater/handover.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "updater_rig.hpp"

// Runs the real hand-over script with small shell scripts as installer and program, and judges it
// by the files they leave. FakeProgram supplies the pid to wait for; the installer logs its
// arguments and that process's state, and the relaunched program writes a marker. start_handover
// returns the script's pid, and the tests reap it before reading the results. The InstallCommand
// tests go through install_update_and_restart instead, which also needs a session that recorded
// the installer's digest.
extern char** environ;

namespace quillery::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::sha256_of;

void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_all) {
    // The temporary stream is closed at the end of this statement. That has to happen before the
    // file is run, since Linux refuses to execute a file that is open for writing.
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

// Polls every 20 ms and tests the condition before the clock, so it is tried at least once even
// with a tiny limit. It is not called again after it was true, which matters for reaped, where a
// second call would fail.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

char process_state(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state follows the program name, which stands in brackets and may itself hold blanks or
    // brackets, hence the search from the right. In "42 (sleep) Z 1" the match is at the closing
    // bracket and two further on is Z. Without a match the result is a question mark.
    auto close = stat.rfind(") ");
    return close == std::string::npos ? '?' : stat[close + 2];
}

// A stand-in for the running program, left unreaped so that it turns into a
// zombie when it ends, as a program whose parent has not yet looked does.
class FakeProgram {
public:
    explicit FakeProgram(const char* seconds) {
        const char* argv[] = {"/bin/sleep", seconds, nullptr};
        // posix_spawn wants pointers to non-const characters but does not change them, so the cast
        // is fine. The child inherits this process's environment.
        EXPECT_EQ(::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    }
    // A process that has ended keeps its pid until it is reaped, so the signal cannot hit an
    // unrelated process, and killing a zombie does nothing. The wait then removes it.
    ~FakeProgram() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

// Does not block: waitpid gives 0 while the child runs and its pid once it has ended. It works
// only for children of this process and only once per child; the exit status is dropped.
bool reaped(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

class Handover : public ::testing::Test {
protected:
    // Declared first, since the paths below are built from it.
    testing::TempDir dir;
    fs::path log = dir.path() / "installer.log";
    fs::path marker = dir.path() / "relaunched";
    fs::path program = dir.path() / "quillery";

    // Writes the program to whatever path is set at that moment, so a test that changes the path
    // has to call this again.
    void SetUp() override { write_file(program, "#!/bin/sh\necho relaunched > '" + marker.string() + "'\n"); }

    // An installer that notes its arguments and the program's state.
    std::string installer_text(pid_t program_pid) const {
        // The script cuts its line from /proc the same way as process_state: up to the last
        // bracket and blank, then the first word. The state stays "gone" if the process has no
        // entry any more.
        return "#!/bin/sh\n"
               "state=gone\n"
               "if [ -r /proc/" +
               std::to_string(program_pid) + "/stat ]; then line=$(cat /proc/" + std::to_string(program_pid) +
               "/stat); rest=${line##*) }; state=${rest%% *}; fi\n"
               "printf 'args:%s\\nprogram:%s\\n' \"$*\" \"$state\" > '" +
               log.string() + "'\n";
    }

    // The relaunch has happened, and both the installer and the script next to it are gone.
    bool finished(const fs::path& installer) const {
        return fs::exists(marker) && !fs::exists(installer) &&
               !fs::exists(installer.parent_path() / kHandoverScriptName);
    }
};

TEST_F(Handover, InstallsAfterTheProgramEndsThenStartsItAgainAndCleansUp) {
    // Runs for 0.6 seconds, so the look at the log 0.25 seconds after the start falls while it is
    // still alive.
    FakeProgram running("0.6");
    fs::path installer = dir.path() / "setup.exe";
    write_file(installer, installer_text(running.pid()));
    // A script left from before, here a link to somewhere else, is replaced
    // and what it pointed to stays as it was.
    fs::path elsewhere = dir.path() / "elsewhere.txt";
    write_file(elsewhere, "keep me");
    fs::create_symlink(elsewhere, dir.path() / kHandoverScriptName);

    auto script = start_handover({running.pid(), program.string()}, installer);
    ASSERT_TRUE(script.ok()) << script.error().to_string();
    EXPECT_FALSE(fs::is_symlink(dir.path() / kHandoverScriptName));
    EXPECT_EQ(read_file(dir.path() / kHandoverScriptName), handover_script());
    EXPECT_EQ(read_file(elsewhere), "keep me");
    std::this_thread::sleep_for(250ms);
    EXPECT_FALSE(fs::exists(log)) << "the installer ran while the program was still running";

    // Once the script is reaped it can write nothing more, so the checks below do not race with
    // it.
    ASSERT_TRUE(wait_until([&] { return reaped(*script); }, 15s));
    EXPECT_EQ(read_file(log), "args:/S\nprogram:Z\n");  // a zombie counts as ended
    EXPECT_TRUE(finished(installer));
}

TEST_F(Handover, AnInstallerThatCannotRunStillLeadsToTheRelaunch) {
    struct Case {
        const char* name;
        std::string text;
        fs::perms perms;
    };
    // One file without the execute bit, one that is no valid program, one that exits with 3 and
    // one that does not exist. The garbage bytes are split into two literals because the E would
    // otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"not-executable.exe", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write},
        {"garbage.exe",
         std::string("\x7f"
                     "ELF\x01\x02\x03 broken",
                     12),
         fs::perms::owner_all},
        {"failing.exe", "#!/bin/sh\nexit 3\n", fs::perms::owner_all},
        {"vanished.exe", "", fs::perms::none},
    };
    for (const auto& c : cases) {
        // A marker from the round before would make finished true without a new relaunch.
        fs::remove(marker);
        fs::path installer = dir.path() / c.name;
        if (std::string_view(c.name) != "vanished.exe") write_file(installer, c.text, c.perms);
        FakeProgram ended("0");
        // Waiting for the zombie state first means that the script has no running program to wait
        // for.
        ASSERT_TRUE(wait_until([&] { return process_state(ended.pid()) == 'Z'; }, 5s));

        auto script = start_handover({ended.pid(), program.string()}, installer);
        ASSERT_TRUE(script.ok()) << script.error().to_string();
        ASSERT_TRUE(wait_until([&] { return reaped(*script); }, 15s)) << c.name;
        EXPECT_TRUE(finished(installer)) << c.name;
    }
}

TEST_F(Handover, PathsReachTheScriptAsArgumentsOnly) {
    // Quotes, command substitutions, a semicolon and a line break: if the path were pasted into
    // the script's text, the shell would run one of the touch commands and leave a file.
    fs::path odd = dir.path() / "it's \"odd\" $(touch pwned) `touch pwned2`;\n x";
    fs::create_directory(odd);
    fs::path installer = odd / "set up $HOME.exe";
    program = odd / "quillery \"$(touch pwned3)\"";
    // The program's path has changed, so its script must be written again, which needs the new
    // folder to exist already.
    SetUp();
    FakeProgram ended("0");
    write_file(installer, installer_text(ended.pid()));
    ASSERT_TRUE(wait_until([&] { return process_state(ended.pid()) == 'Z'; }, 5s));

    auto script = start_handover({ended.pid(), program.string()}, installer);
    ASSERT_TRUE(script.ok()) << script.error().to_string();
    ASSERT_TRUE(wait_until([&] { return reaped(*script); }, 15s));
    EXPECT_EQ(read_file(log), "args:/S\nprogram:Z\n");
    EXPECT_TRUE(finished(installer));
    for (const char* name : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(fs::exists(dir.path() / name));
        EXPECT_FALSE(fs::exists(odd / name));
        // A relative touch would write to the script's working directory, so the folders it might
        // plausibly run in are all searched.
        EXPECT_FALSE(fs::exists(fs::current_path() / name));
    }
}

TEST_F(Handover, EndsAProgramThatDoesNotQuitWithinTenSeconds) {
    // Would run for 60 seconds, far beyond the 20 allowed below, so the test passes only if the
    // script ends it.
    FakeProgram stuck("60");
    fs::path installer = dir.path() / "setup.exe";
    write_file(installer, installer_text(stuck.pid()));
    auto start = std::chrono::steady_clock::now();
    auto script = start_handover({stuck.pid(), program.string()}, installer);
    ASSERT_TRUE(script.ok());
    ASSERT_TRUE(wait_until([&] { return reaped(*script); }, 20s));
    // The program gets its full ten seconds; ending it sooner would fail here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(read_file(log), "args:/S\nprogram:Z\n");
    EXPECT_TRUE(finished(installer));
}

TEST(HandoverTarget, IsThisProcessAndItsExecutable) {
    auto target = HandoverTarget::current();
    EXPECT_EQ(target.pid, ::getpid());
    // Compares the files themselves and not the text of the paths, so the link in /proc matches
    // the real name.
    EXPECT_TRUE(fs::equivalent(target.program, "/proc/self/exe"));
}

// The command: only what this run downloaded and verified is handed over.
class InstallCommand : public Handover {
protected:
    testing::UpdaterRig rig;
    // Shared by download and install, which is how a verified digest gets from one to the other.
    Session session;
};

TEST_F(InstallCommand, RefusesAnythingButAVerifiedDownload) {
    fs::path plain = dir.path() / "plain.exe";
    write_file(plain, "#!/bin/sh\n");
    fs::path changed = dir.path() / "changed.exe";
    write_file(changed, "#!/bin/sh\n");
    session.record_verified(changed.string(), sha256_of("#!/bin/sh\n"));
    // Rewritten after its digest was recorded, so path and record exist but the content no longer
    // fits. The text is never run.
    write_file(changed, "#!/bin/sh\nrm -rf /\n");
    fs::path folder = dir.path() / "folder.exe";
    fs::create_directory(folder);
    // Even with a recorded digest a folder must be refused, and with its own message.
    session.record_verified(folder.string(), sha256_of("#!/bin/sh\n"));

    const std::pair<std::string, std::string> cases[] = {
        {(dir.path() / "nope.exe").string(),
         "Update error: Update installer not found at " + (dir.path() / "nope.exe").string()},
        {"", "Update error: Update installer not found at "},
        {folder.string(), "Update error: The update installer must be a file: " + folder.string()},
        {plain.string(),
         "Update error: Only an installer that Quillery downloaded and verified since it started can be "
         "installed: " +
             plain.string()},
        {changed.string(), "Update error: The update installer changed after it was verified: " + changed.string()},
    };
    for (const auto& [path, message] : cases) {
        // Hands over this test's own pid. A script started by mistake would in the end kill the
        // test itself, so the refusal must come before any start.
        auto r = install_update_and_restart(rig.app, path, session, {::getpid(), program.string()});
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.error().to_string(), message);
    }
    EXPECT_FALSE(fs::exists(dir.path() / kHandoverScriptName));
    EXPECT_FALSE(rig.app.exit_code());
}

TEST_F(InstallCommand, HandsOverADownloadedInstallerAndAsksTheAppToExit) {
    FakeProgram ended("0");
    // The pid is written into the installer's text, so the process has to be started before the
    // body and its digest are made.
    const std::string body = installer_text(ended.pid());
    rig.server.route("/Quillery_0.2.0.exe", [&](testing::Connection& c, const testing::Request&) {
        c.send(testing::response("200 OK", body));
    });
    auto path = download_update(rig.app, rig.server.url("/Quillery_0.2.0.exe"), sha256_of(body), rig.config(), session);
    ASSERT_TRUE(path.ok()) << path.error().to_string();
    ASSERT_TRUE(wait_until([&] { return process_state(ended.pid()) == 'Z'; }, 5s));

    auto r = install_update_and_restart(rig.app, *path, session, {ended.pid(), program.string()});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(rig.app.exit_code(), 0);
    // The command does not return the script's pid, so there is nothing to reap here and the test
    // waits for the files instead.
    ASSERT_TRUE(wait_until([&] { return finished(*path) && fs::exists(log); }, 15s));
    EXPECT_EQ(read_file(log), "args:/S\nprogram:Z\n");
    // The same path is not handed over twice.
    EXPECT_FALSE(session.verified_digest(*path));
}

}  // namespace
}  // namespace quillery::updater
