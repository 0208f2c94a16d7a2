/*
 * Gathers the commands that deal with the desktop: fonts, autostart, opening folders and links,
 * saving a text to a chosen place, system details and the page's log lines. Most ask the app or
 * the platform layer and turn its errors into AppError. The parts that make decisions, such as
 * sorted_font_families, url_for_opening and save_filter, take plain values and touch no window, so
 * they can be tried on their own. Saving and logging write to raw descriptors and handle short and
 * interrupted writes themselves.
 */
#include "quillery/commands/system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "quillery/platform/data_protection.hpp"
#include "quillery/platform/fonts.hpp"
#include "quillery/platform/system_name.hpp"
#include "quillery/store/database.hpp"
#include "quillery/store/unicode.hpp"

namespace quillery::commands {

// Returned as it stands, so it is kept in the same byte order that the set below gives.
const std::vector<std::string> kFallbackFonts = {
    "Arial",        "Calibri",  "Caveat",         "Comic Sans MS",      "Consolas",     "Courier New",
    "Georgia",      "Ink Free", "Lucida Console", "Lucida Handwriting", "MV Boli",      "Segoe Print",
    "Segoe Script", "Segoe UI", "Tahoma",         "Times New Roman",    "Trebuchet MS", "Verdana"};

// The set sorts and drops duplicates: "Verdana", "Arial", "@Arial", "Arial" and an empty name give
// "Arial", "Verdana". The order is by bytes, so capitals come before small letters.
std::vector<std::string> sorted_font_families(const std::vector<std::string>& reported) {
    std::set<std::string> names;
    for (const auto& name : reported)
        if (!name.empty() && name.front() != '@') names.insert(name);
    // Also covers a report whose names were all filtered out, so the result is never empty.
    if (names.empty()) return kFallbackFonts;
    return {names.begin(), names.end()};
}

std::vector<std::string> get_system_fonts() { return sorted_font_families(platform::font_families()); }

AppResult<bool> get_autostart_status(CommandContext& ctx) {
    auto enabled = ctx.app.autostart_is_enabled();
    if (!enabled) return fail(AppError::window(enabled.error().message));
    return enabled.value();
}

// The status is read back after the change, so the answer is what the system now reports and not
// just what was asked for.
AppResult<bool> set_autostart_status(CommandContext& ctx, bool enable) {
    auto changed = enable ? ctx.app.autostart_enable() : ctx.app.autostart_disable();
    if (!changed) return fail(AppError::window(changed.error().message));
    return get_autostart_status(ctx);
}

AppResult<void> open_data_folder(CommandContext& ctx) {
    std::string folder = db::database_path().parent_path().string();
    auto opened = ctx.app.open_folder(folder);
    if (!opened) return fail(AppError::window(opened.error().message));
    return {};
}

namespace {

bool is_scheme_char(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme at the start of the text ("https" of "https://…"), lower-cased;
// none when the text does not begin with one followed by ":".
std::optional<std::string> leading_scheme(std::string_view text) {
    std::size_t colon = text.find(':');
    // A colon at the very start leaves no scheme before it.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!is_scheme_char(text[i], i == 0)) return std::nullopt;
        char c = text[i];
        scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return scheme;
}

// Compares lower-case names only, which is what leading_scheme returns.
bool allowed_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

AppError refused_link() {
    return AppError::validation("only web (http, https), mail (mailto) and phone (tel) links can be opened");
}

}  // namespace

AppResult<std::optional<std::string>> url_for_opening(std::string_view url) {
    std::string_view text = unicode::trim(url);
    if (text.empty()) return std::optional<std::string>();
    auto scheme = leading_scheme(text);
    // Both tests are needed: "example.com:8080" has a well-formed scheme before its colon but no
    // "://", so it passes on and is treated as a host with a port.
    if (text.find("://") != std::string_view::npos && scheme) {
        if (!allowed_scheme(*scheme)) return fail(refused_link());
        return std::optional<std::string>(std::string(text));
    }
    if (text.starts_with("mailto:") || text.starts_with("tel:")) return std::optional<std::string>(std::string(text));
    // The character after the name is checked so that "localhost.example.com" doesn't count as the
    // local machine and gets https.
    if (text == "localhost" || text.starts_with("localhost:") || text.starts_with("localhost/"))
        return std::optional<std::string>("http://" + std::string(text));
    return std::optional<std::string>("https://" + std::string(text));
}

AppResult<void> open_external_url(CommandContext& ctx, const std::string& url) {
    auto target = url_for_opening(url);
    if (!target) return fail(std::move(target).error());
    // Blank text is nothing to open and not an error.
    if (!*target) return {};
    auto opened = ctx.app.open_url(**target);
    if (!opened) return fail(AppError::window(opened.error().message));
    return {};
}

std::string get_app_version(CommandContext& ctx) { return ctx.app.version(); }

// Looks only at the last path component, so "a.b/notes" has no extension and gets no filter.
std::optional<host::FileFilter> save_filter(std::string_view file_name) {
    std::size_t slash = file_name.find_last_of("/\\");
    std::string_view component = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    std::size_t dot = component.rfind('.');
    // A leading dot marks a hidden file, not an extension, so ".profile" gets no filter either.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string extension(component.substr(dot + 1));
    std::string lower;
    for (char c : extension) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    std::string name = lower == "md" ? "Markdown" : lower == "json" ? "Quillery backup" : "Text file";
    // The label is chosen by the lower-cased extension but the filter keeps the original spelling:
    // "Notes.MD" gives "Markdown" with "MD".
    return host::FileFilter{name, {extension}};
}

// Returns true once the file is fully written and closed, and false when the dialog ends without a
// choice.
AppResult<bool> save_text_file(CommandContext& ctx, const std::string& window_label, const std::string& file_name,
                               const std::string& contents) {
    host::FileDialog dialog;
    // The window may have closed since the command was sent; the dialog then opens without a
    // parent.
    dialog.parent = ctx.app.get_window(window_label) ? window_label : std::string();
    dialog.file_name = file_name;
    if (auto filter = save_filter(file_name)) dialog.filters.push_back(std::move(*filter));
    auto chosen = ctx.app.save_file_dialog(dialog);
    if (!chosen) return fail(AppError::window(chosen.error().message));
    if (!chosen.value()) return false;
    const std::string& path = *chosen.value();
    if (path.empty() || path.front() != '/') return fail(AppError::window("the chosen location is not a local file"));

    // What is saved here is private (a backup, a recovery key, a note's text):
    // readable by its owner alone, also when it replaces an older file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(AppError(IoError::from_errno(errno)));
    // The mode given to open applies only to a file it creates, so an existing one is narrowed
    // here, before any of the text is written.
    if (::fchmod(fd, 0600) != 0) {
        // Saved first because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return fail(AppError(IoError::from_errno(err)));
    }
    std::size_t written = 0;
    while (written < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            // An interrupted write has stored nothing, so the same piece is tried again.
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(AppError(IoError::from_errno(err)));
        }
        // A write may take only part of the text; the next round goes on from there.
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so the save doesn't count as done
    // before this.
    if (::close(fd) != 0) return fail(AppError(IoError::from_errno(errno)));
    return true;
}

DiagnosticsSnapshot get_performance_metrics(CommandContext& ctx) { return ctx.diagnostics.snapshot(); }

// An absent key file is shown as an empty text.
SystemDetails get_system_details() {
    auto key = platform::key_file();
    return {platform::system_name(), key ? key->string() : std::string()};
}

// Writes the whole line straight to standard output and gives up quietly on errors, as a log line
// is not worth failing a command.
void log_frontend(const std::string& msg) {
    std::string line = "[Frontend] " + msg + "\n";
    // Text still in the stdio buffer goes out first; otherwise this direct write would overtake
    // it.
    std::fflush(stdout);
    // A reader that went away must not end the program: SIGPIPE is held back
    // for this thread and a pending one taken, and the line is dropped.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(STDOUT_FILENO, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (errno == EPIPE) {
                // The zero timeout makes this a poll: it removes the pending SIGPIPE, or returns
                // at once if there is none.
                timespec none{0, 0};
                (void)sigtimedwait(&pipe_signal, nullptr, &none);
            }
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Must come after the pending signal is taken, since a SIGPIPE still waiting would be
    // delivered as soon as it is unblocked.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace quillery::commands
