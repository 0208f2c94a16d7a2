#pragma once
// Note: one note as the store hands it out (opened body, never sealed bytes),
// its state, the note colours, and its JSON forms.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillery/platform/result.hpp"
#include "quillery/store/json.hpp"
#include "quillery/store/sqlite.hpp"

namespace quillery {

class NoteState {
public:
    enum Value { Active, Archived };

    constexpr NoteState(Value v = Active) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // "active" or "archived".
    std::string_view as_str() const;
    // Lower-cases the whole text (no trimming) and accepts "active" or
    // "archived"; otherwise "Unknown note state: '<lower-cased text>'".
    static Result<NoteState, std::string> parse(std::string_view text);
    // From the `state` column: TEXT through parse(); other types fail as a
    // column type mismatch.
    static db::DbResult<NoteState> from_sql(const db::Statement& stmt, int col);

private:
    Value value_;
};

inline constexpr std::array<std::string_view, 6> kNoteColors = {"yellow", "pink", "blue", "green", "orange", "purple"};
inline constexpr std::string_view kDefaultNoteColor = "yellow";
bool is_note_color(std::string_view color);

struct Note {
    std::string id;
    std::string title;
    std::string body;
    std::string color;
    NoteState state = NoteState::Active;
    std::int64_t sort_order = 0;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> archived_at;
    bool is_locked = false;

    bool operator==(const Note&) const = default;
};

// The field names of Note, in order: its JSON keys.
inline constexpr std::array<std::string_view, 10> kNoteFields = {
    "id", "title", "body", "color", "state", "sort_order", "created_at", "updated_at", "archived_at", "is_locked"};

// The note as an ordered JSON object (keys in field order, null archived_at).
nlohmann::ordered_json note_to_json(const Note& note);
// Compact form: appends the note without any blank or line break.
void write_note_compact(const Note& note, std::string& out);
std::string note_to_compact_json(const Note& note);
// Indented form (two spaces a level) for backup files: the "{" stands where the
// value begins, entries one level deeper than `level`, "}" at `level`.
void write_note_indented(const Note& note, std::string& out, int level);

// Reads a note of a backup file: object or array form, form only (no check
// of the id, times or colour).
json::ReadError read_note(const json::Value& value, Note& out);
json::JsonResult<Note> read_note(const json::Value& value);

// Compact JSON text of any value, the way every record is written: no blanks,
// UTF-8 as is, invalid UTF-8 replaced rather than failing.
std::string dump_compact(const nlohmann::ordered_json& value);

}  // namespace quillery
