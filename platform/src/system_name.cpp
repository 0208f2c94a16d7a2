/*
 * Builds a display name for the Linux system from os-release text. The first of the two files that
 * opens decides the answer, even when it holds none of the wanted keys; plain "Linux" is the
 * fallback.
 */
#include "quillery/platform/system_name.hpp"

#include <fstream>
#include <sstream>

namespace quillery::platform {
namespace {

// A value as os-release writes it: bare, or in single or double quotes with
// backslash escapes inside double quotes.
std::string unquote(std::string_view raw) {
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
        const bool escapes = raw.front() == '"';
        raw = raw.substr(1, raw.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Drops the backslash and keeps the character after it, so a\"b gives a"b. A backslash
            // at the very end stays.
            if (escapes && raw[i] == '\\' && i + 1 < raw.size()) ++i;
            out += raw[i];
        }
        return out;
    }
    return std::string(raw);
}

}  // namespace

std::string system_name_from_os_release(std::string_view text) {
    std::string name, version, pretty;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string_view key(line.data(), eq);
        std::string value = unquote(std::string_view(line).substr(eq + 1));
        if (key == "NAME")
            name = value;
        else if (key == "VERSION_ID")
            version = value;
        else if (key == "PRETTY_NAME")
            pretty = value;
    }
    // Name with version wins, then the pretty name, then the name alone: NAME=Foo and
    // VERSION_ID="12" give "Linux (Foo 12)". A repeated key counts with its last value.
    std::string inner = !name.empty() && !version.empty() ? name + " " + version : !pretty.empty() ? pretty : name;
    return inner.empty() ? "Linux" : "Linux (" + inner + ")";
}

std::string system_name() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        return system_name_from_os_release(text.str());
    }
    return "Linux";
}

}  // namespace quillery::platform
