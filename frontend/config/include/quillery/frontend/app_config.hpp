// The program's static configuration: identity, window table and the
// embedded front-end files with the rule that answers a page request.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillery/host/host.hpp"

namespace quillery::frontend {

inline constexpr std::string_view kProductName = "Quillery";
inline constexpr std::string_view kPackageName = "quillery";
inline constexpr std::string_view kIdentifier = "app.quillery.desktop";
inline constexpr std::string_view kDescription = "Quillo notes docked to the edge of your screen";
// The version configured for the build.
std::string_view version();

// The three windows created when the application starts, in table order.
std::vector<host::WindowConfig> window_table();

// Which embedded file answers a request path (query removed): one trailing
// "/" dropped, then the path itself, the path with ".html", the path with
// "/index.html", and last the dock page. None when not even that exists.
std::optional<std::string> resolve_request_path(std::string_view path,
                                                const std::function<bool(std::string_view)>& exists);

// Content type named by a path's extension.
std::string content_type_for(std::string_view path);

// What a page may load: our own origin only, with the inline styles the
// pages use; data: and blob: images are inline content too. No script runs
// but our files: text that slipped past the sanitiser starts nothing.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' data: blob:; connect-src 'self'; "
    "object-src 'none'; base-uri 'self'; form-action 'self'; frame-src 'self'; worker-src 'self'";
// An HTML page with the policy as the first element of its head, before
// anything that loads.
std::string with_content_policy(std::string_view html);

// Brotli round trip; decompression fails on corrupt input or a size that
// does not match.
std::string brotli_compress(std::string_view data);
std::optional<std::string> brotli_decompress(std::string_view compressed, size_t size);

// The embedded files' request paths, sorted.
std::vector<std::string> embedded_paths();
bool has_embedded_file(std::string_view path);
// The uncompressed bytes of one embedded file.
std::optional<std::string> embedded_file(std::string_view path);
// A page request answered by the rule above; pages carry the policy.
std::optional<host::Asset> load_asset(std::string_view request_path);

// Everything the host starts from.
host::AppContext build_app_context();

}  // namespace quillery::frontend
