#include "quillery/store/note.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quillery/store/unicode.hpp"

namespace quillery {

std::string_view NoteState::as_str() const { return value_ == Archived ? "archived" : "active"; }

Result<NoteState, std::string> NoteState::parse(std::string_view text) {
    std::string lower = unicode::to_lower(text);
    if (lower == "active") return NoteState(Active);
    if (lower == "archived") return NoteState(Archived);
    return fail("Unknown note state: '" + lower + "'");
}

db::DbResult<NoteState> NoteState::from_sql(const db::Statement& stmt, int col) {
    if (stmt.column_type(col) != SQLITE_TEXT) return fail(stmt.invalid_column_type(col));
    std::string_view raw = stmt.column_raw(col);
    if (auto bad = unicode::validate_utf8(raw)) return fail(db::DbError::conversion(bad->to_string()));
    auto state = parse(raw);
    if (!state) return fail(db::DbError::conversion(state.error()));
    return *state;
}

bool is_note_color(std::string_view color) {
    return std::find(kNoteColors.begin(), kNoteColors.end(), color) != kNoteColors.end();
}

std::string dump_compact(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json note_to_json(const Note& note) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = note.id;
    j["title"] = note.title;
    j["body"] = note.body;
    j["color"] = note.color;
    j["state"] = note.state.as_str();
    j["sort_order"] = note.sort_order;
    j["created_at"] = note.created_at;
    j["updated_at"] = note.updated_at;
    j["archived_at"] = note.archived_at ? nlohmann::ordered_json(*note.archived_at) : nlohmann::ordered_json(nullptr);
    j["is_locked"] = note.is_locked;
    return j;
}

namespace {

// Whether any of the eight bytes at `at` is a control character, a quote, a
// backslash or not ASCII. Each test marks a byte's top bit only when a byte
// below it matched, so that a word that marks nothing holds none.
bool needs_a_look(const char* at) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    const std::uint64_t control = (word - 0x20 * kOnes) & ~word & kHigh;
    return (control | (word & kHigh) | zero_byte(word ^ ('"' * kOnes)) | zero_byte(word ^ ('\\' * kOnes))) != 0;
}

// The first byte from `i` on that is a control character, a quote, a
// backslash or not ASCII; the end of `text` when none is. Bodies are long runs
// of plain markup, gone through sixteen bytes at a time where the processor
// allows.
std::size_t next_to_look_at(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // Compared as signed, bytes past ASCII fall below the space too.
        const __m128i hits = _mm_or_si128(_mm_cmplt_epi8(bytes, space),
                                          _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        if (const int mask = _mm_movemask_epi8(hits)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    while (i + 8 <= text.size() && !needs_a_look(text.data() + i)) i += 8;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return i;
    }
    return i;
}

// A JSON string literal exactly as dump_compact writes it: quotes, backslashes
// and control characters escaped, everything else as is. Text that is not
// valid UTF-8 goes through dump_compact for its replacement rules. One pass:
// bodies are long, and each run of non-ASCII bytes is checked where it stands
// (a valid sequence never holds an ASCII byte, so runs check apart).
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::size_t start = out.size();
    out += '"';
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = next_to_look_at(text, 0); i < text.size(); i = next_to_look_at(text, i + 1)) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t end = i + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
            if (unicode::validate_utf8(text.substr(i, end - i))) {
                out.resize(start);
                out += dump_compact(nlohmann::ordered_json(std::string(text)));
                return;
            }
            i = end - 1;
            continue;
        }
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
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
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text, plain, text.size() - plain);
    out += '"';
}

}  // namespace

// Written directly rather than through a JSON tree: listings of thousands of
// notes go to the pages this way.
void write_note_compact(const Note& note, std::string& out) {
    out += "{\"id\":";
    append_json_string(out, note.id);
    out += ",\"title\":";
    append_json_string(out, note.title);
    out += ",\"body\":";
    append_json_string(out, note.body);
    out += ",\"color\":";
    append_json_string(out, note.color);
    out += ",\"state\":\"";
    out += note.state.as_str();
    out += "\",\"sort_order\":";
    out += std::to_string(note.sort_order);
    out += ",\"created_at\":";
    append_json_string(out, note.created_at);
    out += ",\"updated_at\":";
    append_json_string(out, note.updated_at);
    out += ",\"archived_at\":";
    if (note.archived_at)
        append_json_string(out, *note.archived_at);
    else
        out += "null";
    out += note.is_locked ? ",\"is_locked\":true}" : ",\"is_locked\":false}";
}

std::string note_to_compact_json(const Note& note) {
    std::string out;
    out.reserve(note.title.size() + note.body.size() + 256);
    write_note_compact(note, out);
    return out;
}

void write_note_indented(const Note& note, std::string& out, int level) {
    std::string text = note_to_json(note).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Strings never hold a raw line break, so every one starts a new line.
    std::string margin(static_cast<std::size_t>(std::max(level, 0)) * 2, ' ');
    for (char c : text) {
        out += c;
        if (c == '\n') out += margin;
    }
}

json::ReadError read_note(const json::Value& value, Note& out) {
    static constexpr std::array<std::string_view, 2> kStates = {"active", "archived"};
    Note note;
    const json::FieldSpec fields[] = {
        json::required("id", note.id),
        json::required("title", note.title),
        json::required("body", note.body),
        json::required("color", note.color),
        {"state",
         json::Presence::Required,
         [&note](const json::Value& v) -> json::ReadError {
             auto index = json::read_variant(v, kStates);
             if (!index) return std::move(index).error();
             note.state = *index == 0 ? NoteState::Active : NoteState::Archived;
             return std::nullopt;
         },
         {}},
        json::required("sort_order", note.sort_order),
        json::required("created_at", note.created_at),
        json::required("updated_at", note.updated_at),
        json::optional("archived_at", note.archived_at),
        json::defaulted("is_locked", note.is_locked, false),
    };
    if (auto e = json::read_struct(value, "Note", fields)) return e;
    out = std::move(note);
    return std::nullopt;
}

json::JsonResult<Note> read_note(const json::Value& value) {
    Note note;
    if (auto e = read_note(value, note)) return fail(std::move(*e));
    return note;
}

}  // namespace quillery
