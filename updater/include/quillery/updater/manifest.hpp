#pragma once
// The update manifest that the update server answers with, and the records
// that the update commands hand to the pages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillery/store/json.hpp"

namespace quillery::updater {

struct UpdateManifest {
    std::string version;
    std::optional<std::string> release_date;
    std::optional<std::string> release_notes;
    std::string url;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size_bytes;
};

// Reads a manifest body strictly: one JSON object (or an array of four to six
// values in field order), a repeated key, a wrong type or a missing `version`
// or `url` refuse it; unknown keys are skipped.
json::JsonResult<UpdateManifest> read_manifest(std::string_view body);

struct UpdateCheckResult {
    std::string current_version;
    std::string latest_version;
    bool update_available = false;
    std::optional<std::string> release_date;
    std::optional<std::string> release_notes;
    std::string download_url;
    std::optional<std::uint64_t> file_size_bytes;
    std::optional<std::string> sha256;
};

// What the check gives for a manifest, next to the running version.
UpdateCheckResult make_check_result(std::string current_version, UpdateManifest manifest);

// Every key always present, in declaration order.
nlohmann::ordered_json to_json(const UpdateCheckResult& result);

// The payload of "update-download-progress".
struct DownloadProgress {
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;  // 0 when the server sent no length
    double percent = 0.0;
    bool done = false;

    // A regular event: percent from the counts, at most 100.
    static DownloadProgress during(std::uint64_t downloaded, std::uint64_t total);
    // The last event: percent 100 and done.
    static DownloadProgress finished(std::uint64_t downloaded, std::uint64_t total);
};

nlohmann::ordered_json to_json(const DownloadProgress& progress);

}  // namespace quillery::updater
