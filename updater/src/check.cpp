// The update check: the primary manifest endpoint, then the fallback when the
// primary cannot be reached or answers outside 2xx.
#include "quillery/updater/http.hpp"
#include "quillery/updater/updater.hpp"

namespace quillery::updater {
namespace {

// A manifest is a few hundred bytes; anything past this is no manifest.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

class ManifestReader : public ResponseHandler {
public:
    bool on_head(long status, std::optional<std::uint64_t>) override { return status >= 200 && status <= 299; }
    bool on_chunk(std::string_view data) override {
        if (body.size() + data.size() > kMaxManifestBytes) return false;
        body.append(data);
        return true;
    }
    std::string body;
};

bool answered_2xx(const Fetch& f) { return f.stage != Fetch::Stage::NoResponse && f.status >= 200 && f.status <= 299; }

AppError update_error(std::string_view prefix, std::string_view detail) {
    return AppError::update(std::string(prefix) + std::string(detail));
}

}  // namespace

AppResult<UpdateCheckResult> check_for_updates(host::App& app, const Config& config) {
    const std::string current = app.version();
    auto client = HttpClient::build(
        {"Quillery/" + current + " (Windows; x64; Zero-Telemetry)", config.check_timeout, config.ca_file});
    if (!client) return fail(update_error("Failed to build HTTP client: ", client.error()));

    ManifestReader reader;
    Fetch fetch = client->get(config.primary_manifest_url, reader);
    if (!answered_2xx(fetch)) {
        reader = ManifestReader{};
        fetch = client->get(config.fallback_manifest_url, reader);
    }

    if (fetch.stage == Fetch::Stage::NoResponse)
        return fail(update_error("Unable to reach update server: ", fetch.error));
    if (!answered_2xx(fetch)) {
        return fail(update_error("Update server returned HTTP status ", status_text(fetch.status)));
    }
    if (fetch.stage != Fetch::Stage::Complete)
        return fail(update_error("Invalid update manifest response: ", kBodyError));
    auto manifest = read_manifest(reader.body);
    // The reader's own complaint stays out of the message.
    if (!manifest) return fail(update_error("Invalid update manifest response: ", kBodyError));
    return make_check_result(current, std::move(*manifest));
}

}  // namespace quillery::updater
