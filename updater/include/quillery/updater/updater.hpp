#pragma once
// The three update commands. Each takes plain arguments and the host App
// (for the version, events and the exit) and gives its result or an
// AppError; the command layer binds and replies.
//
//   check_for_updates          -> UpdateCheckResult (to_json for the reply)
//   download_update            -> the installer's path; emits
//                                 "update-download-progress" while it runs
//   install_update_and_restart -> nothing; the hand-over has started and the
//                                 application was asked to exit with 0
#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quillery/host/host.hpp"
#include "quillery/store/errors.hpp"
#include "quillery/updater/config.hpp"
#include "quillery/updater/manifest.hpp"

namespace quillery::updater {

inline constexpr std::string_view kProgressEvent = "update-download-progress";

// What the updater remembers within one run: whether a download is under way
// and which installers it downloaded and verified (path -> SHA-256), so that
// only those can be handed over.
class Session {
public:
    static Session& process();

    bool begin_download();
    void end_download();
    void record_verified(const std::string& path, const std::string& digest);
    void forget(const std::string& path);
    std::optional<std::string> verified_digest(const std::string& path) const;

private:
    mutable std::mutex mu_;
    bool downloading_ = false;
    std::map<std::string, std::string> verified_;
};

// The process to wait for and the program to start again after installing.
struct HandoverTarget {
    pid_t pid = 0;
    std::string program;  // absolute path of the executable

    // This process and its executable.
    static HandoverTarget current();
};

AppResult<UpdateCheckResult> check_for_updates(host::App& app, const Config& config = Config::shipped());

AppResult<std::string> download_update(host::App& app, const std::string& url,
                                       const std::optional<std::string>& expected_sha256,
                                       const Config& config = Config::shipped(), Session& session = Session::process());

AppResult<void> install_update_and_restart(host::App& app, const std::string& installer_path,
                                           Session& session = Session::process(),
                                           const HandoverTarget& target = HandoverTarget::current());

}  // namespace quillery::updater
