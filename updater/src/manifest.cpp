/*
 * Turns an update manifest into typed data, compares its version with the current one, and writes
 * check results and download progress as JSON. read_manifest parses the body and fills an
 * UpdateManifest through a table of field specs, and make_check_result then consumes that manifest
 * and adds the is_newer verdict. No state is kept between calls.
 */
#include "quillery/updater/manifest.hpp"

#include <algorithm>
#include <array>

#include "quillery/updater/version.hpp"

namespace quillery::updater {
namespace {

// A number field that may be absent or null in either form.
json::FieldSpec optional_u64(std::string_view name, std::optional<std::uint64_t>& target) {
    // Both lambdas hold target by reference, so the spec must not outlive the variable it fills.
    return {name, json::Presence::Defaulted,
            [&target](const json::Value& v) -> json::ReadError {
                if (v.is_null()) {
                    target.reset();
                    return std::nullopt;
                }
                // Reading into a local first leaves target untouched when the value is rejected.
                std::uint64_t value = 0;
                if (auto e = json::read_value(v, value)) return e;
                target = value;
                return std::nullopt;
            },
            [&target] { target.reset(); }};
}

// A text field that may be absent or null in either form.
json::FieldSpec trailing_optional(std::string_view name, std::optional<std::string>& target) {
    auto spec = json::optional(name, target);
    spec.presence = json::Presence::Defaulted;
    return spec;
}

// An empty optional becomes an explicit null, so its key still appears in the output.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

json::JsonResult<UpdateManifest> read_manifest(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed) return fail(std::move(parsed).error());
    // The specs write straight into m, so it has to exist before the table and stay alive through
    // read_struct.
    UpdateManifest m;
    // release_date and release_notes stand before url, so the array form must
    // hold them; sha256 and size_bytes may be left off its end.
    const std::array fields{
        json::required("version", m.version),
        json::optional("release_date", m.release_date),
        json::optional("release_notes", m.release_notes),
        json::required("url", m.url),
        trailing_optional("sha256", m.sha256),
        optional_u64("size_bytes", m.size_bytes),
    };
    if (auto e = json::read_struct(*parsed, "UpdateManifest", fields)) return fail(std::move(*e));
    return m;
}

UpdateCheckResult make_check_result(std::string current_version, UpdateManifest manifest) {
    UpdateCheckResult r;
    // The comparison must come before the moves below, which leave both version strings
    // unspecified.
    r.update_available = is_newer(manifest.version, current_version);
    r.current_version = std::move(current_version);
    r.latest_version = std::move(manifest.version);
    r.release_date = std::move(manifest.release_date);
    r.release_notes = std::move(manifest.release_notes);
    r.download_url = std::move(manifest.url);
    r.file_size_bytes = manifest.size_bytes;
    r.sha256 = std::move(manifest.sha256);
    return r;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
nlohmann::ordered_json to_json(const UpdateCheckResult& r) {
    nlohmann::ordered_json j;
    j["current_version"] = r.current_version;
    j["latest_version"] = r.latest_version;
    j["update_available"] = r.update_available;
    j["release_date"] = or_null(r.release_date);
    j["release_notes"] = or_null(r.release_notes);
    j["download_url"] = r.download_url;
    j["file_size_bytes"] = or_null(r.file_size_bytes);
    j["sha256"] = or_null(r.sha256);
    return j;
}

DownloadProgress DownloadProgress::during(std::uint64_t downloaded, std::uint64_t total) {
    // A total of 0 gives 0 percent instead of a division by zero. 50 of 200 bytes gives 25.0,
    // while 300 of 200 would give 150 and is capped at 100. Even at 100 the done flag stays false;
    // only finished() sets it.
    double percent =
        total == 0 ? 0.0 : std::min(100.0, static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
    return {downloaded, total, percent, false};
}

DownloadProgress DownloadProgress::finished(std::uint64_t downloaded, std::uint64_t total) {
    // Percent is fixed rather than computed, so a finished download with a total of 0 still
    // reports 100.
    return {downloaded, total, 100.0, true};
}

nlohmann::ordered_json to_json(const DownloadProgress& p) {
    nlohmann::ordered_json j;
    j["downloaded_bytes"] = p.downloaded_bytes;
    j["total_bytes"] = p.total_bytes;
    j["percent"] = p.percent;
    j["done"] = p.done;
    return j;
}

}  // namespace quillery::updater
