// Pure rules behind the host's services, kept apart from any GUI code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillery::host {

// The URL opener's scope: "http://", "https://", "mailto:" and "tel:" only.
bool url_in_scope(std::string_view url);

// The refusal texts the pages see.
std::string refused_url_text(std::string_view url);
std::string refused_operation_text(std::string_view operation);
std::string unknown_command_text(std::string_view command);
// A command's argument that is missing or of the wrong kind; names the
// command and the key, then what was wrong.
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);

// One argument quoted for the Exec key of a desktop entry: quoted when it
// holds a reserved character, with the string-level escapes applied too.
std::string desktop_exec_arg(std::string_view arg);
std::string desktop_exec_line(const std::vector<std::string>& args);
// The autostart entry's whole text.
std::string autostart_entry(std::string_view name, std::string_view comment, const std::vector<std::string>& args);
// "$XDG_CONFIG_HOME/autostart/<package>.desktop" (~/.config when unset).
std::string autostart_entry_path(std::string_view package_name);

// The engine flags without any that would open a debugging port, quoted or
// not: that port opens only through its own environment variable.
std::string without_debugging_flags(std::string_view flags);
// The flags the pages' engine runs with: the given ones without debugging
// flags, plus no background networking and no UDP for WebRTC.
std::string engine_flags(std::string_view flags);

// A menu item's text as Qt shows it literally: Qt takes an ampersand for the
// mark of a keyboard shortcut, so each one is doubled.
std::string literal_menu_text(std::string_view text);

// JSON string literal of UTF-8 text, with U+2028 and U+2029 escaped so the
// result can be placed in script text.
std::string json_quote(std::string_view text);

// JSON text as a page is best given a large reply. The engine holds a
// string at one byte a character only while every character of it is within
// Latin-1, so a single character beyond (an emoji in one note) would double
// the whole reply in the page: such characters are written as \u escapes,
// unless they are so many that the escapes would take more room than two
// bytes a character. Only JSON text: its characters beyond ASCII are all
// inside strings, where an escape reads as the character itself. Bytes that
// are not UTF-8 stay as they are.
std::string one_byte_json(std::string json);

// A large reply with its long strings lifted out of the JSON text. Parsing a
// string copies it into the page, and a list of notes is mostly bodies;
// lifted, each is read as it stands and cut out of its part without a copy.
// Each string value (not a key) of at least `min_bytes` in the JSON text is
// replaced there by a reference: a string made of U+0000 then
// "part:offset:length", in UTF-16 units of that part read as text. The
// strings go end to end into parts of their own text, each starting with one
// character of its own (a leading byte order mark would not read as text);
// strings within Latin-1 and those beyond go to different parts, so that the
// page holds the first at one byte a character. Nothing is lifted from text
// that holds U+0000 anywhere, or is not JSON that can be read.
struct LiftedJson {
    std::string json;
    std::vector<std::string> texts;
};
LiftedJson lift_long_strings(std::string json, std::size_t min_bytes, std::size_t part_bytes);

// Where to cut the text of a JSON array into at most `parts` arrays of about
// equal size: the commas between its elements at which to cut. Each stretch
// between cuts, opened by "[" and closed by "]" where the cut left it open,
// reads as an array of its own, and their elements in order are the whole
// array's. None when the text is not an array with enough elements to cut.
std::vector<std::size_t> json_array_cuts(std::string_view json, std::size_t parts);

// Reserves room for a text of several MiB (a reply listing every note), from
// `kLargeBytes` on in huge pages where the system gives them: fresh memory is
// faulted in a page at a time, which costs more than writing the text.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline constexpr std::size_t kLargeBytes = kHugePage;
void reserve_large(std::string& text, std::size_t bytes);

// A global hot key such as "ctrl+alt+n": modifiers and one key.
struct Accelerator {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    std::string key;  // lower-case key name: "a".."z", "0".."9", "f1".."f24", "space", ...
    bool operator==(const Accelerator&) const = default;
};
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace quillery::host
