/*
 * Runs a TLS server and a CONNECT proxy on loopback, each with one accept thread that starts a
 * worker thread per connection. Both share accept_until_stopped for that loop and take a free port
 * from the kernel. The authority signs the server's certificate during construction; from then on
 * a worker reads a request head, logs it, copies the matching handler out under the mutex and runs
 * it unlocked. Destruction raises the stop flag, joins the acceptor, then the workers, and only
 * then closes the listening socket and, for the server, frees the TLS context.
 */
#include "https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace quillery::testing {
namespace {

// Counted from the start of each accept loop. Workers are not cut off by it directly, but see the
// stop flag that the loop raises on its way out.
constexpr auto kLifetime = std::chrono::minutes(2);

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test server: ") + what);
}

// The context lets OpenSSL work out values that depend on the certificates: "hash" digests the
// subject's public key, and "keyid" copies the issuer's key identifier. The public key must
// therefore be set before the first call.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // Position -1 appends. The certificate stores a copy, so the extension is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by the issuer (self-signed when
// there is none).
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
    // Counts across all calls in the process, so certificates from one issuer get different
    // serials.
    static long serial = 1;
    X509* cert = X509_new();
    // The field holds the version minus one: 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Backdated by an hour so that a clock running slightly behind still finds the certificate
    // valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // Without an issuer the certificate's own subject becomes the issuer name, so the subject has
    // to be filled in before this point.
    X509* signer = issuer ? issuer : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    add_ext(cert, signer, NID_subject_key_identifier, "hash");
    if (ca) {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // Read from the subject key identifier that the issuer received when it was made by this
        // same function.
        add_ext(cert, signer, NID_authority_key_identifier, "keyid");
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert, signer, NID_key_usage, "critical,digitalSignature");
        add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
        // Clients match the host against these entries: the IP address serves url(), and
        // updates.test serves proxied_url().
        add_ext(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,DNS:updates.test");
    }
    // Signing comes last because the signature covers the names, key and extensions set above. The
    // caller owns the returned certificate.
    check(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return cert;
}

// The port left at 0 in the zeroed address asks the kernel for a free one, so test runs side by
// side do not collide; getsockname then reads back the choice. The caller closes the socket.
int listen_on_loopback(int& port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
    // From here on the kernel queues connections, so a client may connect before the accept thread
    // is running.
    check(::listen(s, 16) == 0, "listen");
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return s;
}

// A send may take only part of the data, so the loop advances until nothing is left. MSG_NOSIGNAL
// turns writing to a closed peer into an error; the proxy needs that because only the HttpsServer
// constructor ignores SIGPIPE.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Serves each connection on a thread of its own until asked to stop, or
// until the lifetime is over.
void accept_until_stopped(int listener, std::atomic<bool>& stopping, std::mutex& mu, std::vector<std::thread>& workers,
                          const std::function<void(int)>& serve) {
    const auto end = std::chrono::steady_clock::now() + kLifetime;
    while (!stopping && std::chrono::steady_clock::now() < end) {
        pollfd p{listener, POLLIN, 0};
        // The 50 ms limit bounds how long a stop request goes unnoticed while no client connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) continue;
        std::lock_guard lock(mu);
        // The callable is copied into the thread, because the reference belongs to this call,
        // which can return while workers still run.
        workers.emplace_back([serve, s] { serve(s); });
    }
    // Needed when the lifetime ran out: nobody else has raised the flag then, and workers watch it
    // to know when to end.
    stopping = true;
}

}  // namespace

// Writes only the certificate to "<name>.pem"; the folder must already exist. The private key
// stays in memory, where HttpsServer uses it to sign.
TestAuthority::TestAuthority(const std::filesystem::path& folder, const std::string& name) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key");
    key_ = key;
    cert_ = make_cert(key, name.c_str(), nullptr, nullptr, true);
    pem_file_ = folder / (name + ".pem");
    FILE* f = std::fopen(pem_file_.c_str(), "w");
    check(f != nullptr, "pem file");
    PEM_write_X509(f, static_cast<X509*>(cert_));
    std::fclose(f);
}

TestAuthority::~TestAuthority() {
    X509_free(static_cast<X509*>(cert_));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

// False also covers a write that ran into the send timeout set in serve. An empty view never
// reaches SSL_write and counts as sent.
bool Connection::send(std::string_view bytes) {
    SSL* ssl = static_cast<SSL*>(ssl_);
    while (!bytes.empty()) {
        int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The predicate absorbs spurious wakeups and returns at once if the flag is already up. Waiting
// releases mu_, so other connections carry on meanwhile.
void Connection::pause(std::chrono::milliseconds time) {
    std::unique_lock lock(server_->mu_);
    server_->stop_cv_.wait_for(lock, time, [this] { return server_->stopping_.load(); });
}

HttpsServer::HttpsServer(const TestAuthority& authority) {
    // A client that hangs up must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert =
        make_cert(key, "127.0.0.1", static_cast<X509*>(authority.cert_), static_cast<EVP_PKEY*>(authority.key_), false);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    check(ctx && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1, "context");
    // The context holds its own references, so the local ones can go. The authority is not used
    // after construction.
    X509_free(cert);
    EVP_PKEY_free(key);
    ctx_ = ctx;

    listener_ = listen_on_loopback(port_);
    // Started last, since the loop and its workers read listener_ and ctx_ without a lock.
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
    {
        // The flag is atomic, yet it is set under the mutex: otherwise a handler in pause could
        // test it, miss the notification and sleep out its full time.
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    // Only the acceptor adds workers, so after this join the vector is final and needs no lock.
    // Holding mu_ across the joins would deadlock with a worker that wants it to log a request.
    acceptor_.join();
    for (auto& w : workers_) w.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// Registering a path again replaces its handler; a request already being served keeps the copy it
// took.
void HttpsServer::route(const std::string& path, Route handler) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(handler);
}

std::string HttpsServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string HttpsServer::proxied_url(std::string_view path) const {
    return "https://" + std::string(kProxiedHost) + ":" + std::to_string(port_) + std::string(path);
}

std::vector<Request> HttpsServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

// Compares the whole request target, so "/a?x=1" is no hit for "/a".
std::size_t HttpsServer::hits(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : requests()) n += r.path == path;
    return n;
}

void HttpsServer::accept_loop() {
    accept_until_stopped(listener_, stopping_, mu_, workers_, [this](int s) { serve(s); });
    // When the lifetime ends before destruction, this is what wakes handlers waiting in pause.
    stop_cv_.notify_all();
}

void HttpsServer::serve(int socket) {
    // Limits each blocking socket read or write to five seconds, so a silent client cannot hold up
    // the destructor's join indefinitely.
    timeval timeout{5, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, socket);
    // A failed handshake, as with a client that rejects the certificate, leaves no entry in
    // requests().
    if (SSL_accept(ssl) == 1) {
        std::string head;
        char buffer[4096];
        // The head may arrive in pieces, so the text gathered so far is searched again before each
        // read.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        if (head.find("\r\n\r\n") != std::string::npos) {
            Request request;
            auto first_space = head.find(' ');
            auto second_space = head.find(' ', first_space + 1);
            // In "GET /latest.json HTTP/1.1" the spaces are at 3 and 16, which gives 12 characters
            // from index 4. A query string stays part of the path.
            request.path = head.substr(first_space + 1, second_space - first_space - 1);
            auto ua = head.find("\r\nUser-Agent: ");
            if (ua != std::string::npos) {
                // Skips the 14 characters of the search text, including its leading line break.
                // The match is case-sensitive; without one, user_agent stays empty.
                ua += 14;
                request.user_agent = head.substr(ua, head.find("\r\n", ua) - ua);
            }
            Route handler;
            {
                std::lock_guard lock(mu_);
                requests_.push_back(request);
                auto it = routes_.find(request.path);
                // Copied so that it can run after the lock is released: a handler may call pause,
                // which locks mu_ itself.
                if (it != routes_.end()) handler = it->second;
            }
            Connection connection;
            connection.ssl_ = ssl;
            connection.server_ = this;
            if (handler) {
                handler(connection, request);
            } else {
                connection.send(response("404 Not Found", "no such route"));
            }
            // Sends the TLS closing alert, which lets a client tell the end of a response without
            // a length from a broken connection.
            SSL_shutdown(ssl);
        }
    }
    // SSL_set_fd does not hand over ownership of the socket, so it is closed separately.
    SSL_free(ssl);
    ::close(socket);
}

// The extra headers go in unchanged, so each line must bring its own "\r\n". Without a length, the
// client finds the end of the body by the close.
std::string response(std::string_view status, std::string_view body, std::string_view extra_headers, bool with_length) {
    std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
    if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += extra_headers;
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

ConnectProxy::ConnectProxy(int target_port) : target_port_(target_port) {
    listener_ = listen_on_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
    // No notification is needed: tunnels check the flag between polls, which wait up to 5 seconds
    // for the head and 50 ms while relaying.
    stopping_ = true;
    acceptor_.join();
    for (auto& w : workers_) w.join();
    ::close(listener_);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::targets() const {
    std::lock_guard lock(mu_);
    return targets_;
}

void ConnectProxy::accept_loop() {
    accept_until_stopped(listener_, stopping_, mu_, workers_, [this](int s) { tunnel(s); });
}

// Bytes are relayed unread once the tunnel stands, so TLS runs end to end between the client and
// the target.
void ConnectProxy::tunnel(int client) {
    std::string head;
    char buffer[16384];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{client, POLLIN, 0};
        if (stopping_ || ::poll(&p, 1, 5000) <= 0) break;
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    int upstream = -1;
    // Any other method leaves upstream at -1 and is answered with 502.
    if (head.starts_with("CONNECT ")) {
        {
            std::lock_guard lock(mu_);
            // In "CONNECT updates.test:443 HTTP/1.1" the target starts at 8 and the next space is
            // at 24, so 16 characters are kept. It is logged even if the connection below fails.
            targets_.push_back(head.substr(8, head.find(' ', 8) - 8));
        }
        upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(target_port_));
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(upstream);
            upstream = -1;
        }
    }
    std::string answer = upstream >= 0 ? "HTTP/1.1 200 Connection established\r\nX-Proxy: test\r\n\r\n"
                                       : "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    if (send_all(client, answer.data(), answer.size()) && upstream >= 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stopping_ && std::chrono::steady_clock::now() < end) {
            pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0) continue;
            bool open = true;
            for (int i = 0; i < 2 && open; ++i) {
                // Hang-ups and errors go through recv too: it first delivers data still buffered,
                // then returns 0 or an error, which ends the tunnel.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                // Index 1 - i is the opposite end. Once either side closes or fails, both are
                // closed.
                open = n > 0 && send_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(n));
            }
            if (!open) break;
        }
    }
    if (upstream >= 0) ::close(upstream);
    ::close(client);
}

// The kernel picks a free port at bind; the socket never listens and is closed before the number
// is returned.
int closed_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

}  // namespace quillery::testing
