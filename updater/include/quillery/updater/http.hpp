#pragma once
// The updater's HTTPS client: GET over HTTPS only, redirects followed by hand
// (at most 10, HTTPS only), one time limit over the whole exchange, and the
// response handed over piece by piece so that nothing has to fit in memory.
// Proxies come from the environment (https_proxy, no_proxy); loopback
// addresses never go through one.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillery/platform/result.hpp"

namespace quillery::updater {

struct ClientOptions {
    std::string user_agent;
    // From connecting until the end of the body, redirects included.
    std::chrono::milliseconds timeout{8000};
    // PEM file of the authorities to trust; empty: the system's roots.
    std::string ca_file;
};

// What the client tells about a failure, in the forms the update messages
// carry: "error sending request for url (https://…)", "error following
// redirect for url (…)", "builder error", "error decoding response body".
inline constexpr std::string_view kBodyError = "error decoding response body";

class ResponseHandler {
public:
    virtual ~ResponseHandler() = default;
    // The final response's head. False stops before the body.
    virtual bool on_head(long status, std::optional<std::uint64_t> content_length) = 0;
    // A piece of the body. False stops the transfer.
    virtual bool on_chunk(std::string_view data) = 0;
};

struct Fetch {
    enum class Stage {
        NoResponse,  // failed before a final response head arrived
        Stopped,     // the handler stopped it
        BodyFailed,  // the body broke off or ran out of time
        Complete,    // the whole body was handed over
    };
    Stage stage = Stage::NoResponse;
    long status = 0;    // the final response's status, once there was one
    std::string error;  // the client's text for NoResponse
};

class HttpClient {
public:
    // Fails with the client's text when it cannot be built.
    static Result<HttpClient, std::string> build(ClientOptions options);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // GET `url`, following redirects. The handler sees only the final response.
    Fetch get(const std::string& url, ResponseHandler& handler);

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// "404 Not Found", "599 <unknown status code>".
std::string status_text(long status);

}  // namespace quillery::updater
