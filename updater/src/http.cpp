/*
 * Fetches one HTTPS resource with libcurl and passes the final response to a ResponseHandler as it
 * arrives. HttpClient::get follows redirects itself: each hop gets a fresh Exchange, whose
 * callbacks read the head and either note a redirect or hand head and body on. Each address goes
 * through https_target first, so a redirect to plain HTTP is refused. What the Exchange noted is
 * weighed before libcurl's return code when the Fetch stage is chosen.
 */
#include "quillery/updater/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

namespace quillery::updater {
namespace {

// Hops count from 0, so up to 11 requests are made; a redirect in the eleventh is an error.
constexpr int kMaxRedirects = 10;

void global_init() {
    // libcurl wants its global set-up done before other calls; call_once keeps clients built on
    // several threads from racing to do it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string for_url(std::string_view what, const std::string& url) {
    return std::string(what) + " for url (" + url + ")";
}

struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() {
        if (h) curl_url_cleanup(h);
    }
    std::optional<std::string> get(CURLUPart part) const {
        char* out = nullptr;
        if (curl_url_get(h, part, &out, 0) != CURLUE_OK) return std::nullopt;
        // libcurl allocated the text, so it is copied first and then given back with curl_free.
        std::string text(out);
        curl_free(out);
        return text;
    }
};

struct Target {
    std::string url;  // normalised
    bool loopback = false;
};

bool is_loopback_host(std::string host) {
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    // An IPv6 host comes in brackets, as in "[::1]"; inet_pton takes it without them.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// Parses `location` (absolute, or relative to `base` when given) and accepts
// only HTTPS with a host.
std::optional<Target> https_target(const std::string& location, const std::string* base) {
    UrlHandle u;
    if (!u.h) return std::nullopt;
    if (base && curl_url_set(u.h, CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) return std::nullopt;
    // With a base already set, a relative location is resolved against it: "c" on "/a/b" gives
    // "/a/c". Without one, text that has no scheme is refused.
    if (curl_url_set(u.h, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = u.get(CURLUPART_SCHEME);
    auto host = u.get(CURLUPART_HOST);
    auto url = u.get(CURLUPART_URL);
    if (!scheme || !host || !url || *scheme != "https" || host->empty()) return std::nullopt;
    return Target{*url, is_loopback_host(*host)};
}

// Only text is lowered, so prefix must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Header lines arrive with their line ending; once that is cut, the blank line that ends a
    // head is empty.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> parse_length(std::string_view s) {
    // Nineteen digits stay below 2^64, about 1.8e19, so the sum cannot overflow; twenty digits
    // could.
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One hop's bookkeeping, filled by libcurl's callbacks.
struct Exchange {
    ResponseHandler* handler = nullptr;
    long status = 0;
    std::optional<std::string> location;
    std::optional<std::uint64_t> length;
    bool redirect = false;
    // Set once the head goes to the handler, even if the handler then refuses it; body bytes are
    // taken only after that.
    bool final_head = false;
    // The handler returned false, which tells its refusal apart from a transfer error.
    bool stopped = false;

    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        return static_cast<Exchange*>(self)->header({data, size * count});
    }
    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        return static_cast<Exchange*>(self)->body({data, size * count});
    }

    // Gets one header line per call. Returning anything but the line's full size makes libcurl
    // abort the transfer, which is how redirects and refusals end it early.
    size_t header(std::string_view line) {
        const size_t taken = line.size();
        // Trailers after a chunked body come this way too; the head was read.
        if (final_head) return taken;
        if (line.starts_with("HTTP/")) {
            // A new response head (after an informational one).
            status = 0;
            location.reset();
            length.reset();
            auto space = line.find(' ');
            if (space != std::string_view::npos) {
                // In "HTTP/1.1 404 Not Found" the first blank is at 8, so the three characters
                // from 9 give 404. Unreadable digits give 0, which never counts as a final head.
                auto code = parse_length(line.substr(space + 1, 3));
                status = code ? static_cast<long>(*code) : 0;
            }
            return taken;
        }
        line = trim_blanks(line);
        if (!line.empty()) {
            auto colon = line.find(':');
            if (colon == std::string_view::npos) return taken;
            auto name = line.substr(0, colon);
            auto value = trim_blanks(line.substr(colon + 1));
            // Length and prefix together make an exact match, so "Location-Id" is not taken.
            if (name.size() == 8 && starts_with_nocase(name, "location")) location = std::string(value);
            if (name.size() == 14 && starts_with_nocase(name, "content-length")) length = parse_length(value);
            return taken;
        }
        // The end of a head.
        if (status < 200) return taken;
        // A 302 without a location is not a redirect here and goes on to the handler.
        if (is_redirect(status) && location) {
            redirect = true;
            return 0;  // leave this response's body unread
        }
        final_head = true;
        if (!handler->on_head(status, length)) {
            stopped = true;
            return 0;
        }
        return taken;
    }

    size_t body(std::string_view data) {
        if (!final_head) return 0;
        if (!handler->on_chunk(data)) {
            stopped = true;
            return 0;
        }
        return data.size();
    }
};

}  // namespace

struct HttpClient::Impl {
    ClientOptions options;
    CURL* curl = nullptr;
    ~Impl() {
        if (curl) curl_easy_cleanup(curl);
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The move members and the destructor are defaulted here because destroying the unique_ptr needs
// the complete Impl.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient, std::string> HttpClient::build(ClientOptions options) {
    global_init();
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->curl = curl_easy_init();
    if (!impl->curl) return fail(std::string("builder error"));
    return HttpClient(std::move(impl));
}

Fetch HttpClient::get(const std::string& url, ResponseHandler& handler) {
    CURL* curl = impl_->curl;
    const auto& options = impl_->options;
    // Fixed once before the loop, so redirects share the timeout: with 15 seconds allowed and 4
    // used, the next hop gets 11,000 ms.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;

    auto first = https_target(url, nullptr);
    if (!first) return {Fetch::Stage::NoResponse, 0, for_url("builder error", url)};
    Target target = std::move(*first);

    for (int hops = 0;; ++hops) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Also keeps 0 from reaching CURLOPT_TIMEOUT_MS, where it would mean no limit.
        if (left.count() <= 0) return {Fetch::Stage::NoResponse, 0, for_url("error sending request", target.url)};

        // Clears the last hop's options but keeps open connections, so every option has to be set
        // again below.
        curl_easy_reset(curl);
        Exchange ex;
        ex.handler = &handler;
        curl_easy_setopt(curl, CURLOPT_URL, target.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        // Off, because libcurl would follow without https_target's checks.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // A proxy's own answer to CONNECT is not the server's head.
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options.ca_file.empty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
            // Clears the default certificate directory, so that it adds nothing to the given
            // ca_file.
            curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        }
        // An empty proxy turns off the environment's proxy for this hop.
        if (target.loopback) curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);

        CURLcode rc = curl_easy_perform(curl);

        // Tested before rc: leaving the body unread makes libcurl report an error, which is
        // expected here.
        if (ex.redirect) {
            if (hops >= kMaxRedirects)
                return {Fetch::Stage::NoResponse, 0, for_url("error following redirect", target.url)};
            auto next = https_target(*ex.location, &target.url);
            if (!next) return {Fetch::Stage::NoResponse, 0, for_url("error following redirect", target.url)};
            target = std::move(*next);
            continue;
        }
        // The connection, the TLS handshake or the time limit failed before a whole final head
        // came in.
        if (!ex.final_head) {
            return {Fetch::Stage::NoResponse, 0, for_url("error sending request", target.url)};
        }
        // Also before rc, since a refusal by the handler shows up as a libcurl error too.
        if (ex.stopped) return {Fetch::Stage::Stopped, ex.status, {}};
        if (rc != CURLE_OK) return {Fetch::Stage::BodyFailed, ex.status, std::string(kBodyError)};
        return {Fetch::Stage::Complete, ex.status, {}};
    }
}

std::string status_text(long status) {
    static const std::pair<long, const char*> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : phrases) {
        if (code == status) return std::to_string(status) + " " + phrase;
    }
    // A code not listed, such as 299, still shows its number.
    return std::to_string(status) + " <unknown status code>";
}

}  // namespace quillery::updater
