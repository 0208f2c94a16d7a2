/*
 * Describes the application to the host: its identity, its three windows and the front-end files
 * built into the binary. A request path is resolved to an embedded file, which is decompressed,
 * given a content type and, if it is HTML, a content security policy. The files are found through
 * an index built on first use and read-only afterwards. build_app_context ties these parts
 * together and hands load_asset to the host as its asset resolver.
 */
#include "quillery/frontend/app_config.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "embedded_files.hpp"

#ifndef QUILLERY_VERSION
#error "QUILLERY_VERSION must be defined by the build"
#endif

namespace quillery::frontend {
namespace {

// Built once, on the first call; C++ makes that initialisation thread-safe. The map points into
// the embedded table instead of copying it. If a path occurs twice, the later entry wins.
const std::map<std::string_view, const detail::EmbeddedFile*>& file_index() {
    static const auto index = [] {
        std::map<std::string_view, const detail::EmbeddedFile*> m;
        for (size_t i = 0; i < detail::kEmbeddedFileCount; ++i)
            m[detail::kEmbeddedFiles[i].path] = &detail::kEmbeddedFiles[i];
        return m;
    }();
    return index;
}

// Fills in what the windows have in common. Visibility, centring, resizing and the other flags
// that differ are left for window_table to set.
host::WindowConfig table_window(std::string label, std::string url, std::string title, double width, double height) {
    host::WindowConfig w;
    w.label = std::move(label);
    w.url = std::move(url);
    w.title = std::move(title);
    w.width = width;
    w.height = height;
    w.decorations = false;  // every page draws its own title bar
    w.focus = true;
    w.maximizable = w.minimizable = w.closable = true;
    return w;
}

}  // namespace

std::string_view version() { return QUILLERY_VERSION; }

std::vector<host::WindowConfig> window_table() {
    auto dock = table_window("main", "index.html", "Quillery", 12, 640);
    dock.visible = true;
    dock.center = false;
    dock.resizable = false;
    dock.transparent = true;
    dock.always_on_top = true;
    dock.skip_taskbar = true;
    dock.shadow = false;

    // The side windows start hidden and share a size of 920 by 620, with a minimum of 600 by 400.
    auto side = [](std::string label, std::string url, std::string title) {
        auto w = table_window(std::move(label), std::move(url), std::move(title), 920, 620);
        w.min_size = std::make_pair(600.0, 400.0);
        w.visible = false;
        w.center = true;
        w.resizable = true;
        w.transparent = false;
        w.always_on_top = false;
        w.skip_taskbar = false;
        w.shadow = true;
        return w;
    };
    return {dock, side("all_notes", "all-notes.html", "Quillery \u2014 All Notes"),
            side("settings", "settings.html", "Quillery \u2014 Settings")};
}

// Tries the path itself, then with ".html", then as a folder with "/index.html". For example,
// "/settings/" loses its slash and gives "/settings", "/settings.html" and "/settings/index.html"
// in turn. If none exists, the start page is served, so nullopt comes back only when "/index.html"
// is missing too.
std::optional<std::string> resolve_request_path(std::string_view path,
                                                const std::function<bool(std::string_view)>& exists) {
    std::string p(path);
    if (!p.empty() && p.back() == '/') p.pop_back();
    if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
    // For the root, p is "/" and must be dropped before "/index.html" is added, or the candidate
    // would be "//index.html".
    for (const std::string& candidate : {p, p + ".html", (p == "/" ? std::string() : p) + "/index.html"})
        if (exists(candidate)) return candidate;
    if (exists("/index.html")) return std::string("/index.html");
    return std::nullopt;
}

// Goes by the extension alone and ignores case: "/logo.PNG" gives image/png. Unknown or missing
// extensions give application/octet-stream.
std::string content_type_for(std::string_view path) {
    static const std::map<std::string_view, std::string_view> types = {
        {"html", "text/html"},      {"htm", "text/html"},    {"js", "text/javascript"},
        {"mjs", "text/javascript"}, {"css", "text/css"},     {"json", "application/json"},
        {"svg", "image/svg+xml"},   {"png", "image/png"},    {"ico", "image/vnd.microsoft.icon"},
        {"icns", "image/icns"},     {"jpg", "image/jpeg"},   {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},       {"webp", "image/webp"},  {"woff", "font/woff"},
        {"woff2", "font/woff2"},    {"ttf", "font/ttf"},     {"otf", "font/otf"},
        {"txt", "text/plain"},      {"md", "text/markdown"}, {"wasm", "application/wasm"},
    };
    // The directory part is cut off first, so a dot in a folder name is not taken for an
    // extension: "/v1.2/readme" has none.
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : std::string(it->second);
}

namespace {

// Just past the start tag `<name ...>` (any case), or npos.
size_t after_start_tag(std::string_view html, std::string_view name) {
    // Lowering byte by byte keeps the length, so an offset found in this copy is also valid in the
    // original html.
    std::string lower(html);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string open = "<" + std::string(name);
    for (size_t at = lower.find(open); at != std::string::npos; at = lower.find(open, at + 1)) {
        size_t next = at + open.size();
        if (next < lower.size() && lower[next] != '>' && lower[next] != '/' &&
            !std::isspace(static_cast<unsigned char>(lower[next])))
            continue;  // another tag that starts alike, such as <header>
        size_t end = lower.find('>', next);
        return end == std::string::npos ? std::string::npos : end + 1;
    }
    return std::string::npos;
}

}  // namespace

// Browsers apply a policy given in a meta tag only to what follows it, so it goes in as early as
// possible. In "<!DOCTYPE html><html><head><title>" it lands at offset 27, right after the head
// tag. The policy text sits inside a double-quoted attribute and so must not contain a double
// quote.
std::string with_content_policy(std::string_view html) {
    std::string meta =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kContentSecurityPolicy) + "\">";
    size_t at = after_start_tag(html, "head");
    if (at == std::string::npos) at = after_start_tag(html, "html");
    // With neither head nor html tag, the policy still goes after the doctype: markup ahead of the
    // doctype would put the page in quirks mode. A bare fragment gets it at the very start.
    if (at == std::string::npos) at = after_start_tag(html, "!doctype");
    if (at == std::string::npos) at = 0;
    std::string out(html.substr(0, at));
    out += meta;
    out += html.substr(at);
    return out;
}

// An empty result means failure. It cannot be mistaken for compressed empty input, as even that
// yields a non-empty brotli stream.
std::string brotli_compress(std::string_view data) {
    size_t bound = BrotliEncoderMaxCompressedSize(data.size());
    // The library returns 0 when it cannot give a bound for this size; some slack over the input
    // length is used instead.
    if (bound == 0) bound = data.size() + 1024;
    std::string out(bound, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return {};
    out.resize(size);
    return out;
}

// Succeeds only if the stream decodes to exactly `size` bytes. With a size of 10 the buffer holds
// 11: a stream of 11 bytes decodes but fails the comparison, a longer one runs out of room, and a
// shorter one fails the comparison as well.
std::optional<std::string> brotli_decompress(std::string_view compressed, size_t size) {
    std::string out(size, '\0');
    size_t decoded = size;
    // One spare byte shows a stream longer than promised.
    out.push_back('\0');
    decoded = out.size();
    auto rc = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()), &decoded,
                                      reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
    out.resize(size);
    return out;
}

std::vector<std::string> embedded_paths() {
    std::vector<std::string> paths;
    for (const auto& [path, file] : file_index()) paths.emplace_back(path);
    return paths;
}

bool has_embedded_file(std::string_view path) { return file_index().count(path) != 0; }

// Decompresses anew on each call, with no cache. An unknown path and data that does not decode to
// its recorded size both give nullopt.
std::optional<std::string> embedded_file(std::string_view path) {
    auto it = file_index().find(path);
    if (it == file_index().end()) return std::nullopt;
    return brotli_decompress(std::string_view(it->second->data, it->second->compressed_size), it->second->size);
}

std::optional<host::Asset> load_asset(std::string_view request_path) {
    auto resolved = resolve_request_path(request_path, has_embedded_file);
    if (!resolved) return std::nullopt;
    auto bytes = embedded_file(*resolved);
    if (!bytes) return std::nullopt;
    // The type comes from the resolved path, not the requested one: "/settings" has no extension,
    // but the "/settings.html" it resolves to is recognised as HTML and so gets the policy.
    std::string type = content_type_for(*resolved);
    if (type == "text/html") *bytes = with_content_policy(*bytes);
    return host::Asset{std::move(*bytes), std::move(type)};
}

host::AppContext build_app_context() {
    host::AppContext context;
    context.product_name = kProductName;
    context.package_name = kPackageName;
    context.identifier = kIdentifier;
    context.version = version();
    context.description = kDescription;
    context.windows = window_table();
    context.resolve_asset = [](std::string_view path) { return load_asset(path); };
    // A missing icon leaves an empty string and does not stop the context from being built.
    context.default_window_icon = embedded_file("/assets/quillery.svg").value_or("");
    context.autostart_args = {"--autostart"};
    return context;
}

}  // namespace quillery::frontend
