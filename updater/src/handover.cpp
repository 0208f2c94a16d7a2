/*
 * Starts a verified installer and has the program restarted afterwards. install_update_and_restart
 * checks the file and its digest, then start_handover writes a shell script next to the installer
 * and spawns it detached. Only after the spawn succeeds is the application asked to exit; the
 * script waits for the target process to end, runs the installer, deletes it and itself, and
 * starts the program again.
 */
#include "quillery/updater/handover.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quillery/updater/files.hpp"

extern char** environ;

namespace quillery::updater {
namespace {

// read_stat cuts the line after its last ") ", because the program name in parentheses may itself
// hold blanks or brackets. The state is then the first word and the start time the twentieth, so
// shift 19 brings it to $1. The wait is 40 rounds of 0.25 seconds, which makes the 10 seconds.
constexpr std::string_view kScript = R"SH(#!/bin/sh
# Hands a downloaded update over to its installer once the program has quit.
# Arguments: the program's process id, the installer, the program to start
# again. They arrive as arguments so that no path is ever read as script.
pid=$1
installer=$2
program=$3
case $installer in
/*) ;;
*) installer=./$installer ;;
esac

# The process's state and start time; fails once it is gone. The start time
# tells the program apart from a later process that reuses its id.
read_stat() {
    line=
    [ -r "/proc/$pid/stat" ] || return 1
    IFS= read -r line <"/proc/$pid/stat" || [ -n "$line" ] || return 1
    set -f
    set -- ${line##*) }
    set +f
    [ $# -ge 20 ] || return 1
    state=$1
    shift 19
    start=$1
}

# A zombie counts as ended: it runs nothing and holds no files.
running() {
    read_stat || return 1
    case $state in
    Z | X | x) return 1 ;;
    esac
    [ "$start" = "$first_start" ]
}

# Wait up to 10 seconds for the program to end, then end it.
case $pid in
'' | *[!0-9]*) ;;
*)
    if read_stat; then
        first_start=$start
        i=0
        while [ $i -lt 40 ] && running; do
            /bin/sleep 0.25
            i=$((i + 1))
        done
        if running; then
            kill -KILL "$pid" 2>/dev/null
            /bin/sleep 0.5
        fi
    fi
    ;;
esac

# Whatever the installer does, even when it cannot run at all, the program is
# started again and the files are removed.
"$installer" /S </dev/null >/dev/null 2>&1

/bin/rm -f -- "$installer" "$0"

case $program in
*/*) [ -f "$program" ] && [ -x "$program" ] && exec "$program" ;;
*) command -v "$program" >/dev/null 2>&1 && exec "$program" ;;
esac
exit 0
)SH";

// Call it before anything else can change errno.
AppError io_error_now() { return AppError(IoError::from_errno(errno)); }

Result<void, AppError> write_script(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(io_error_now());
    // 0600 has no execute bit; the script is run by /bin/sh, which only needs to read it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(io_error_now());
    for (std::string_view rest = kScript; !rest.empty();) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Taken before close, which may overwrite errno.
            AppError error = io_error_now();
            ::close(fd);
            return fail(std::move(error));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return fail(io_error_now());
    return {};
}

// Every signal back to its default and none blocked: the program may ignore
// some, and the script and the relaunched program must not inherit that.
struct SpawnSettings {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t files;
    SpawnSettings() {
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // These two signals cannot be caught or ignored, so they are left out of the set to reset.
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        // The mask and the default set take effect only with their flags. The new session detaches
        // the script from the program's terminal, so it can outlive the program.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        // Closes what is still open from 3 up, so the script and what it starts hold none of the
        // program's files.
        posix_spawn_file_actions_addclosefrom_np(&files, 3);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

std::string_view handover_script() { return kScript; }

AppResult<pid_t> start_handover(const HandoverTarget& target, const std::filesystem::path& installer) {
    // A bare "setup.exe" has no parent, so the script goes to the current folder.
    std::filesystem::path folder = installer.has_parent_path() ? installer.parent_path() : ".";
    std::filesystem::path script = folder / kHandoverScriptName;
    if (auto written = write_script(script); !written) return fail(std::move(written).error());

    std::string pid = std::to_string(target.pid);
    std::string sh = "/bin/sh";
    std::string script_arg = script.string();
    std::string installer_arg = installer.string();
    std::string program_arg = target.program;
    // The script sees its own path as $0, which it deletes at the end, and the process id,
    // installer and program as $1 to $3.
    char* argv[] = {sh.data(), script_arg.data(), pid.data(), installer_arg.data(), program_arg.data(), nullptr};

    SpawnSettings settings;
    pid_t child = 0;
    int rc = ::posix_spawn(&child, sh.c_str(), &settings.files, &settings.attr, argv, environ);
    if (rc != 0) {
        // posix_spawn returns the error number rather than setting errno.
        return fail(AppError::update("Failed to launch silent update script: " + std::string(std::strerror(rc))));
    }
    return child;
}

AppResult<void> install_update_and_restart(host::App& app, const std::string& installer_path, Session& session,
                                           const HandoverTarget& target) {
    struct stat st {};
    // lstat does not follow a link, so a link to an installer fails the regular-file test below.
    if (installer_path.empty() || ::lstat(installer_path.c_str(), &st) != 0) {
        return fail(AppError::update("Update installer not found at " + installer_path));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(AppError::update("The update installer must be a file: " + installer_path));
    }
    // Looked up by text, so the path must be spelled as download_update returned it.
    auto verified = session.verified_digest(installer_path);
    if (!verified) {
        return fail(
            AppError::update("Only an installer that Quillery downloaded and verified since it started can be "
                             "installed: " +
                             installer_path));
    }
    // The file may have changed since it was checked; check it once more.
    if (file_sha256(installer_path) != verified) {
        // A file that cannot be read has no digest and ends here too. The approval is dropped, so
        // the installer must be downloaded again.
        session.forget(installer_path);
        return fail(AppError::update("The update installer changed after it was verified: " + installer_path));
    }
    auto started = start_handover(target, installer_path);
    if (!started) return fail(std::move(started).error());
    session.forget(installer_path);
    // Comes last, so a hand-over that fails to start leaves the application running.
    app.exit(0);
    return {};
}

}  // namespace quillery::updater
