#pragma once
// Where the updater looks for updates and what it trusts. The shipped program
// uses shipped(); tests hand in their own endpoints, authority and limits.
#include <chrono>
#include <filesystem>
#include <string>

namespace quillery::updater {

// The two manifest endpoints; their host names are build settings.
extern const char* const PRIMARY_MANIFEST_URL;
extern const char* const FALLBACK_MANIFEST_URL;

struct Config {
    std::string primary_manifest_url = PRIMARY_MANIFEST_URL;
    std::string fallback_manifest_url = FALLBACK_MANIFEST_URL;
    // PEM file of the authorities to trust; empty: the system's roots.
    std::string ca_file;
    // Each manifest request, from connecting until the end of its body.
    std::chrono::milliseconds check_timeout{8000};
    // The installer download, from connecting until the end of its body.
    std::chrono::milliseconds download_timeout{180000};
    // Progress events come at most this often.
    std::chrono::milliseconds progress_interval{50};
    // Parent of the download folder; empty: the system's temporary folder.
    std::filesystem::path temp_dir;

    static const Config& shipped();
};

}  // namespace quillery::updater
