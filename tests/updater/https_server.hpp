#pragma once
// A small HTTPS server on 127.0.0.1 for the updater's tests, with a
// certificate authority made at test time. Each route writes its raw
// HTTP/1.1 response; the server closes every connection after one request.
// It stops when destroyed, and by itself after two minutes at the latest.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillery::testing {

// A throwaway certificate authority: its key, its certificate and a PEM file
// of the certificate for the client to trust.
class TestAuthority {
public:
    explicit TestAuthority(const std::filesystem::path& folder, const std::string& name);
    ~TestAuthority();
    const std::filesystem::path& pem_file() const { return pem_file_; }

private:
    friend class HttpsServer;
    void* key_ = nullptr;   // EVP_PKEY*
    void* cert_ = nullptr;  // X509*
    std::filesystem::path pem_file_;
};

struct Request {
    std::string path;
    std::string user_agent;
};

class Connection {
public:
    // Sends bytes; false once the peer is gone.
    bool send(std::string_view bytes);
    // Waits, but returns early when the server stops.
    void pause(std::chrono::milliseconds time);

private:
    friend class HttpsServer;
    void* ssl_ = nullptr;
    class HttpsServer* server_ = nullptr;
};

using Route = std::function<void(Connection&, const Request&)>;

class HttpsServer {
public:
    explicit HttpsServer(const TestAuthority& authority);
    ~HttpsServer();

    void route(const std::string& path, Route handler);
    std::string url(std::string_view path) const;
    // The same under a host name only a proxy can resolve (in the
    // certificate too).
    std::string proxied_url(std::string_view path) const;
    int port() const { return port_; }
    std::vector<Request> requests() const;
    std::size_t hits(std::string_view path) const;

private:
    friend class Connection;
    void accept_loop();
    void serve(int socket);

    void* ctx_ = nullptr;  // SSL_CTX*
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mu_;
    std::condition_variable stop_cv_;
    std::map<std::string, Route> routes_;
    std::vector<Request> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A plain HTTP proxy on 127.0.0.1 that answers CONNECT by tunnelling to the
// given local port, whatever host was asked for. Bounded like the server.
class ConnectProxy {
public:
    explicit ConnectProxy(int target_port);
    ~ConnectProxy();
    std::string url() const;
    // The CONNECT targets asked for, e.g. "updates.test:443".
    std::vector<std::string> targets() const;

private:
    void accept_loop();
    void tunnel(int client);

    int target_port_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mu_;
    std::vector<std::string> targets_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// "HTTP/1.1 <status>\r\n" with Content-Length (unless left out), the extra
// header lines and "Connection: close", then the body.
std::string response(std::string_view status, std::string_view body, std::string_view extra_headers = {},
                     bool with_length = true);

inline constexpr const char* kProxiedHost = "updates.test";

// A port on 127.0.0.1 where nothing listens.
int closed_port();

}  // namespace quillery::testing
