/*
 * Sets up a server and a matching updater configuration in one object, with helpers for redirects,
 * file contents, hashes and dead URLs. Routes are registered on the rig's server, and config()
 * points both manifest URLs at it and trusts its authority.
 */
#pragma once
// What the updater's network tests share: a throwaway authority, a loopback
// HTTPS server trusted through it, and an App that notes when each event
// arrived.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "https_server.hpp"
#include "quillery/host/memory_host.hpp"
#include "quillery/updater/config.hpp"
#include "quillery/updater/sha256.hpp"
#include "temp_env.hpp"

namespace quillery::testing {

class TimedApp : public host::MemoryApp {
public:
    TimedApp() : host::MemoryApp(context()) {}
    // The time is taken before the base class handles the event, and mu_ is released first so that
    // it is not held during that call.
    host::Status emit(const std::string& event, const std::string& payload) override {
        {
            std::lock_guard lock(mu_);
            times_.push_back(std::chrono::steady_clock::now());
        }
        return host::MemoryApp::emit(event, payload);
    }
    std::vector<std::chrono::steady_clock::time_point> times() const {
        std::lock_guard lock(mu_);
        return times_;
    }

private:
    // Static because it supplies the base class argument, before any member of this class exists.
    static host::AppContext context() {
        host::AppContext c;
        c.product_name = "Quillery";
        c.version = "0.1.14";
        return c;
    }
    mutable std::mutex mu_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

// Members are built top to bottom and destroyed in reverse: the folder must exist before the
// authorities write into it, and the authority before the server is signed.
struct UpdaterRig {
    TempDir dir;
    TestAuthority authority{dir.path(), "throwaway-ca"};
    // Has no part in the server's certificate, so a client trusting only this one must refuse the
    // server.
    TestAuthority stranger{dir.path(), "unrelated-ca"};
    HttpsServer server{authority};
    TimedApp app;

    updater::Config config() const {
        updater::Config c;
        c.primary_manifest_url = server.url("/latest.json");
        c.fallback_manifest_url = server.url("/api/version.json");
        c.ca_file = authority.pem_file().string();
        c.check_timeout = std::chrono::milliseconds(1500);
        c.download_timeout = std::chrono::milliseconds(1500);
        c.temp_dir = dir.path() / "tmp";
        return c;
    }

    // A chain of redirects /hop/1 … /hop/n, the last one leading to `target`.
    void redirects(int n, const std::string& target) {
        // With n = 2, /hop/1 leads to /hop/2 and that to the target; n = 0 registers nothing.
        for (int i = 1; i <= n; ++i) {
            std::string next = i == n ? target : "/hop/" + std::to_string(i + 1);
            server.route("/hop/" + std::to_string(i), [next](Connection& c, const Request&) {
                c.send(response("302 Found", "", "Location: " + next + "\r\n"));
            });
        }
    }
};

// A file that cannot be opened gives an empty string, just like an empty file.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string sha256_of(std::string_view data) {
    updater::Sha256 sha;
    sha.update(data);
    return sha.hex();
}

// Asks for a new port on each call, so keep the string if the same URL is needed twice.
inline std::string unreachable_url(std::string_view path) {
    return "https://127.0.0.1:" + std::to_string(closed_port()) + std::string(path);
}

}  // namespace quillery::testing
