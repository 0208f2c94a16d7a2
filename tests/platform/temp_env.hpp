#pragma once
// Temporary folders and environment variables for one test; everything is
// put back and removed when the test ends.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "quillery/platform/data_protection.hpp"

namespace quillery::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillery-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ScopedEnv {
public:
    ~ScopedEnv() {
        for (auto& [name, old] : saved_) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        if (saved_.count(name)) return;
        const char* old = ::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// A private key folder and data folder for the test.
struct IsolatedUser {
    TempDir config;
    TempDir data;
    ScopedEnv env;
    IsolatedUser() {
        env.set("XDG_CONFIG_HOME", config.path().string());
        env.set("QUILLERY_DATA_DIR", data.path().string());
        env.set("XDG_DATA_HOME", (data.path() / "xdg-data").string());
    }
};

// An isolated user whose sealing key exists already, for tests that seal
// without going through the note store (which makes the key itself).
struct KeyedUser : IsolatedUser {
    KeyedUser() {
        if (!platform::create_user_key()) std::abort();
    }
};

}  // namespace quillery::testing
