#include "quillery/host/services.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

namespace quillery::host {
namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && lower_ascii(s.substr(0, prefix.size())) == prefix;
}

}  // namespace

bool url_in_scope(std::string_view url) {
    // Scheme names are case-insensitive; the rest of the URL is the handler's.
    return starts_with_ci(url, "http://") || starts_with_ci(url, "https://") || starts_with_ci(url, "mailto:") ||
           starts_with_ci(url, "tel:");
}

std::string refused_url_text(std::string_view url) {
    return "Not allowed to open URL " + std::string(url) + ": only http, https, mailto and tel addresses can be opened";
}

std::string refused_operation_text(std::string_view operation) {
    return "Not allowed: " + std::string(operation) + " is not granted to this page";
}

std::string unknown_command_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

namespace {
// A plain string value: no line breaks may end the key early.
std::string desktop_string(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}
}  // namespace

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string desktop_exec_arg(std::string_view arg) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : arg) {
        if (c == '%') {
            out += "%%";  // field codes start with a percent sign
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    // The key's value is a string, whose own escapes apply before the quoting
    // rule: every backslash is written twice, and control characters escaped.
    return desktop_string(out);
}

std::string desktop_exec_line(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) {
        if (!line.empty()) line += ' ';
        line += desktop_exec_arg(a);
    }
    return line;
}

std::string autostart_entry(std::string_view name, std::string_view comment, const std::vector<std::string>& args) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + desktop_string(name) + "\n";
    if (!comment.empty()) text += "Comment=" + desktop_string(comment) + "\n";
    text += "Exec=" + desktop_exec_line(args) + "\n";
    text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    return text;
}

std::string autostart_entry_path(std::string_view package_name) {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : ".") + "/.config";
    }
    return base + "/autostart/" + std::string(package_name) + ".desktop";
}

namespace {

// Splits engine flags as a shell would group them: white space separates,
// quotes group and are kept, so a quoted flag is seen whole.
std::vector<std::string_view> flag_tokens(std::string_view flags) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < flags.size()) {
        while (i < flags.size() && std::isspace(static_cast<unsigned char>(flags[i]))) ++i;
        if (i == flags.size()) break;
        size_t start = i;
        char quote = 0;
        for (; i < flags.size(); ++i) {
            char c = flags[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                break;
            }
        }
        tokens.push_back(flags.substr(start, i - start));
    }
    return tokens;
}

// The token as the engine reads it, in lower case: the engine takes quotes
// out wherever they stand, so `--a"b"c` is `--abc`.
std::string bare_flag(std::string_view token) {
    std::string bare;
    for (char c : token)
        if (c != '"' && c != '\'') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return bare;
}

bool names_folded(std::string_view token, std::string_view word) {
    return bare_flag(token).find(word) != std::string::npos;
}

// The flag's name without dashes and quotes, in lower case.
bool flag_named(std::string_view token, std::string_view name) {
    const std::string bare = bare_flag(token);
    size_t start = bare.find_first_not_of('-');
    if (start == std::string::npos) return false;
    return bare.compare(start, name.size(), name) == 0 &&
           (bare.size() == start + name.size() || bare[start + name.size()] == '=');
}

}  // namespace

std::string without_debugging_flags(std::string_view flags) {
    std::string out;
    for (std::string_view flag : flag_tokens(flags)) {
        // Whatever names remote debugging goes, wherever it stands in the token.
        if (names_folded(flag, "remote-debugging") || names_folded(flag, "remote-allow-origins")) continue;
        if (!out.empty()) out += ' ';
        out += flag;
    }
    return out;
}

std::string literal_menu_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += '&';
        out += c;
    }
    return out;
}

std::string engine_flags(std::string_view flags) {
    std::string out;
    const std::string kept = without_debugging_flags(flags);
    for (std::string_view flag : flag_tokens(kept)) {
        // Ours below stand; a second value of the same flag would override them.
        if (flag_named(flag, "force-webrtc-ip-handling-policy") || flag_named(flag, "webrtc-ip-handling-policy"))
            continue;
        if (!out.empty()) out += ' ';
        out += flag;
    }
    auto add = [&](std::string_view flag) {
        for (std::string_view have : flag_tokens(out))
            if (have == flag) return;
        if (!out.empty()) out += ' ';
        out += flag;
    };
    add("--disable-background-networking");
    // No UDP for WebRTC: no STUN requests and no host candidates to announce.
    add("--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
    // A hidden window's engine is otherwise told it went to the background,
    // where it gives its memory back at once: the next show of a page that
    // reads every note then faulted all of it in afresh, page by page.
    add("--disable-renderer-backgrounding");
    return out;
}

std::string json_quote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                            static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::optional<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator acc;
    std::string lower = lower_ascii(text);
    size_t start = 0;
    std::vector<std::string> parts;
    while (true) {
        size_t plus = lower.find('+', start);
        std::string part = lower.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        // Trim blanks around each token.
        size_t b = part.find_first_not_of(' ');
        size_t e = part.find_last_not_of(' ');
        parts.push_back(b == std::string::npos ? std::string() : part.substr(b, e - b + 1));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    if (parts.empty()) return std::nullopt;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string& m = parts[i];
        bool* flag = nullptr;
        if (m == "ctrl" || m == "control")
            flag = &acc.ctrl;
        else if (m == "alt" || m == "option")
            flag = &acc.alt;
        else if (m == "shift")
            flag = &acc.shift;
        else if (m == "super" || m == "meta" || m == "cmd" || m == "command")
            flag = &acc.super;
        if (!flag || *flag) return std::nullopt;  // unknown or repeated modifier
        *flag = true;
    }
    const std::string& key = parts.back();
    auto valid_key = [](const std::string& k) {
        if (k.size() == 1) return (k[0] >= 'a' && k[0] <= 'z') || (k[0] >= '0' && k[0] <= '9');
        if (k.size() >= 2 && k[0] == 'f') {
            int n = std::atoi(k.c_str() + 1);
            return k.find_first_not_of("0123456789", 1) == std::string::npos && n >= 1 && n <= 24;
        }
        for (const char* name : {"space", "enter", "tab", "escape", "backspace", "delete", "insert", "home", "end",
                                 "pageup", "pagedown", "up", "down", "left", "right"})
            if (k == name) return true;
        return false;
    };
    if (!valid_key(key)) return std::nullopt;
    acc.key = key;
    return acc;
}

namespace {

// The code point of the UTF-8 sequence at `at` and its length, or a length
// of 0 where the bytes are not a well-formed sequence.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(at);
    std::size_t n = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, least = 0x10000;
    } else {
        return {0, 0};
    }
    if (at + n > s.size()) return {0, 0};
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (byte(at + k) & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, n};
}

// Where the next byte beyond ASCII is, from `at`; eight bytes at a time, as
// most of a reply is plain text.
std::size_t next_high_byte(std::string_view s, std::size_t at) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    for (std::uint64_t word; at + 8 <= s.size(); at += 8) {
        std::memcpy(&word, s.data() + at, 8);
        if (word & kHigh) break;
    }
    while (at < s.size() && static_cast<unsigned char>(s[at]) < 0x80) ++at;
    return at;
}

void append_u_escape(std::string& out, char32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char esc[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                         kHex[unit & 0xF]};
    out.append(esc, 6);
}

}  // namespace

std::string one_byte_json(std::string json) {
    const std::string_view s = json;
    // What the escapes would add, in characters, against the characters of
    // the text; a first pass, as most replies need none.
    std::size_t chars = 0;
    std::size_t added = 0;
    for (std::size_t i = 0;;) {
        const std::size_t high = next_high_byte(s, i);
        chars += high - i;
        if (high >= s.size()) break;
        auto [cp, n] = decode_utf8(s, high);
        if (n == 0) n = 1;
        ++chars;
        if (cp > 0xFFFF)
            added += 11;  // a pair of escapes for the one character
        else if (cp > 0xFF)
            added += 5;
        i = high + n;
    }
    if (added == 0 || added >= chars) return json;
    std::string out;
    reserve_large(out, s.size() + added);
    for (std::size_t i = 0;;) {
        const std::size_t high = next_high_byte(s, i);
        out.append(s, i, high - i);
        if (high >= s.size()) break;
        auto [cp, n] = decode_utf8(s, high);
        if (n == 0 || cp <= 0xFF) {
            n = std::max<std::size_t>(n, 1);
            out.append(s, high, n);
        } else if (cp > 0xFFFF) {
            append_u_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
            append_u_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            append_u_escape(out, cp);
        }
        i = high + n;
    }
    return out;
}

namespace {

// Where the next quote, backslash or byte beyond ASCII is, from `at`.
std::size_t next_special(std::string_view s, std::size_t at) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const auto has_byte = [](std::uint64_t word, unsigned char c) {
        const std::uint64_t x = word ^ (kOnes * c);
        return (x - kOnes) & ~x & kHigh;
    };
    for (std::uint64_t word; at + 8 <= s.size(); at += 8) {
        std::memcpy(&word, s.data() + at, 8);
        if ((word & kHigh) | has_byte(word, '"') | has_byte(word, '\\')) break;
    }
    while (at < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[at]);
        if (c == '"' || c == '\\' || c >= 0x80) break;
        ++at;
    }
    return at;
}

// The closing quote of the string whose opening quote is at `open`, or npos.
std::size_t string_end(std::string_view s, std::size_t open) {
    for (std::size_t i = open + 1;;) {
        i = next_special(s, i);
        if (i >= s.size()) return std::string_view::npos;
        if (s[i] == '"') return i;
        i += s[i] == '\\' ? 2 : 1;
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the \u escape whose "u" is at `at`, or -1.
long u_escape(std::string_view s, std::size_t at) {
    if (at + 5 > s.size()) return -1;
    long unit = 0;
    for (std::size_t k = 1; k <= 4; ++k) {
        const int d = hex_digit(s[at + k]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The text of a JSON string's contents, as UTF-8, with its length in UTF-16
// units and whether it stays within Latin-1; none where it cannot be read.
struct Unescaped {
    std::size_t units = 0;
    bool latin1 = true;
};
std::optional<Unescaped> unescape_json_string(std::string_view s, std::string& out) {
    Unescaped r;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t plain = next_special(s, i);
        out.append(s, i, plain - i);
        r.units += plain - i;
        if ((i = plain) >= s.size()) break;
        char32_t cp = 0;
        if (s[i] == '\\') {
            if (i + 1 >= s.size()) return std::nullopt;
            const char e = s[i + 1];
            i += 2;
            switch (e) {
                case '"': cp = '"'; break;
                case '\\': cp = '\\'; break;
                case '/': cp = '/'; break;
                case 'b': cp = '\b'; break;
                case 'f': cp = '\f'; break;
                case 'n': cp = '\n'; break;
                case 'r': cp = '\r'; break;
                case 't': cp = '\t'; break;
                case 'u': {
                    const long unit = u_escape(s, i - 1);
                    if (unit < 0) return std::nullopt;
                    i += 4;
                    cp = static_cast<char32_t>(unit);
                    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        // Only a whole pair is text that UTF-8 can carry.
                        if (i + 1 >= s.size() || s[i] != '\\' || s[i + 1] != 'u') return std::nullopt;
                        const long low = u_escape(s, i + 1);
                        if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
                        i += 6;
                        cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
                    }
                    break;
                }
                default: return std::nullopt;
            }
        } else {
            auto [decoded, n] = decode_utf8(s, i);
            if (n == 0) return std::nullopt;
            cp = decoded;
            i += n;
        }
        append_utf8(out, cp);
        r.units += cp > 0xFFFF ? 2 : 1;
        if (cp > 0xFF) r.latin1 = false;
    }
    return r;
}

}  // namespace

LiftedJson lift_long_strings(std::string json, std::size_t min_bytes, std::size_t part_bytes) {
    LiftedJson out;
    const std::string_view s = json;
    if (s.find("\\u0000") != std::string_view::npos) {
        out.json = std::move(json);
        return out;
    }
    std::string lifted;
    reserve_large(lifted, s.size() / 4);
    std::string text;
    // The part each kind of text goes to now, by its index in out.texts; a
    // new one once it is full.
    std::optional<std::size_t> narrow;
    std::optional<std::size_t> wide;
    std::vector<std::size_t> units;  // of each part
    std::size_t copied = 0;
    const auto append_number = [&lifted](std::size_t n) {
        char digits[24];
        lifted.append(digits, std::to_chars(digits, std::end(digits), n).ptr);
    };
    for (std::size_t i = 0;;) {
        const std::size_t open = s.find('"', i);
        if (open == std::string_view::npos) break;
        const std::size_t close = string_end(s, open);
        if (close == std::string_view::npos) {
            out.json = std::move(json);
            out.texts.clear();
            return out;
        }
        i = close + 1;
        if (close - open - 1 < min_bytes) continue;
        const std::size_t next = s.find_first_not_of(" \t\r\n", close + 1);
        if (next != std::string_view::npos && s[next] == ':') continue;  // a key
        text.clear();
        const auto read = unescape_json_string(s.substr(open + 1, close - open - 1), text);
        if (!read) continue;
        std::optional<std::size_t>& current = read->latin1 ? narrow : wide;
        if (!current || out.texts[*current].size() + text.size() > part_bytes) {
            current = out.texts.size();
            out.texts.emplace_back(".");
            // No more than what is left of the reply can come into it.
            reserve_large(out.texts.back(), std::max(std::min(part_bytes, s.size() - open), text.size()) + 1);
            units.push_back(1);
        }
        const std::size_t part = *current;
        out.texts[part] += text;
        lifted.append(s, copied, open - copied);
        lifted += "\"\\u0000";
        append_number(part);
        lifted += ':';
        append_number(units[part]);
        lifted += ':';
        append_number(read->units);
        lifted += '"';
        copied = close + 1;
        units[part] += read->units;
    }
    if (out.texts.empty()) {
        out.json = std::move(json);
        return out;
    }
    lifted.append(s, copied);
    out.json = std::move(lifted);
    return out;
}

void reserve_large(std::string& text, std::size_t bytes) {
    text.reserve(bytes);
    if (bytes < kLargeBytes) return;
    // Only whole huge pages inside the block can be asked for. What is asked
    // of its pages stays with them after the block is freed; the heap gives
    // them back when the program idles (trim_when_idle).
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    const std::uintptr_t last = (begin + text.capacity()) & ~std::uintptr_t{kHugePage - 1};
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::vector<std::size_t> json_array_cuts(std::string_view s, std::size_t parts) {
    std::size_t i = s.find_first_not_of(" \t\r\n");
    if (parts < 2 || i == std::string_view::npos || s[i] != '[') return {};
    std::vector<std::size_t> commas;
    int depth = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            i = string_end(s, i);
            if (i == std::string_view::npos) return {};
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) break;
        } else if (c == ',' && depth == 1 && i >= s.size() * (commas.size() + 1) / parts) {
            commas.push_back(i);
            if (commas.size() + 1 == parts) break;
        }
    }
    return commas;
}

}  // namespace quillery::host
