#include <unistd.h>

#include <filesystem>

#include "quillery/updater/updater.hpp"

namespace quillery::updater {

Session& Session::process() {
    static Session session;
    return session;
}

bool Session::begin_download() {
    std::lock_guard lock(mu_);
    if (downloading_) return false;
    downloading_ = true;
    return true;
}

void Session::end_download() {
    std::lock_guard lock(mu_);
    downloading_ = false;
}

void Session::record_verified(const std::string& path, const std::string& digest) {
    std::lock_guard lock(mu_);
    verified_[path] = digest;
}

void Session::forget(const std::string& path) {
    std::lock_guard lock(mu_);
    verified_.erase(path);
}

std::optional<std::string> Session::verified_digest(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = verified_.find(path);
    if (it == verified_.end()) return std::nullopt;
    return it->second;
}

HandoverTarget HandoverTarget::current() {
    HandoverTarget target;
    target.pid = ::getpid();
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    // A program file replaced while it runs reads "<path> (deleted)"; the
    // new file stands at the old path.
    constexpr std::string_view deleted = " (deleted)";
    if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    // Without it the hand-over looks the program up by name.
    target.program = ec || exe.empty() ? std::string("quillery") : exe;
    return target;
}

}  // namespace quillery::updater
