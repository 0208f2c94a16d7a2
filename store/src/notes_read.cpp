#include "quillery/store/notes_read.hpp"

#include <algorithm>
#include <string>

#include "note_rows.hpp"
#include "quillery/store/unicode.hpp"

namespace quillery::db {

namespace {

std::string select_notes(std::string_view rest) {
    return "SELECT " + std::string(detail::kNoteColumns) + " FROM notes " + std::string(rest);
}

// Full lower-case mapping; ASCII text, the common case, maps byte by byte to
// the same result without the round trip through ICU.
std::string lower(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return unicode::to_lower(text);
    }
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

AppResult<std::vector<Note>> read_notes(Statement& stmt, const crypto::SecretKey* data_key) {
    std::vector<Note> notes;
    auto done = detail::each_row(stmt, [&]() -> AppResult<void> {
        auto read = detail::read_note_row(stmt);
        if (!read) return fail(AppError(std::move(read).error()));
        auto note = detail::open_row(std::move(*read), data_key);
        if (!note) return fail(std::move(note).error());
        notes.push_back(std::move(*note));
        return {};
    });
    if (!done) return fail(std::move(done).error());
    return notes;
}

}  // namespace

AppResult<std::vector<Note>> list_notes(Connection& conn, std::optional<std::string_view> filter,
                                        const crypto::SecretKey* data_key) {
    std::string sql;
    if (filter == "active") {
        sql = select_notes("WHERE state = 'active' ORDER BY sort_order ASC, updated_at DESC");
    } else if (filter == "archived") {
        sql = select_notes("WHERE state = 'archived' ORDER BY archived_at DESC, updated_at DESC");
    } else {
        sql = select_notes(
            "ORDER BY CASE state WHEN 'active' THEN 0 ELSE 1 END, sort_order ASC, updated_at DESC");
    }
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(AppError(std::move(stmt).error()));
    return read_notes(*stmt, data_key);
}

AppResult<std::optional<Note>> get_note(Connection& conn, std::string_view id, const crypto::SecretKey* data_key) {
    auto stmt = conn.prepare(select_notes("WHERE id = ?1"));
    if (!stmt) return fail(AppError(std::move(stmt).error()));
    if (auto r = stmt->bind(1, id); !r) return fail(AppError(std::move(r).error()));
    auto notes = read_notes(*stmt, data_key);
    if (!notes) return fail(std::move(notes).error());
    if (notes->empty()) return std::optional<Note>();
    return std::optional<Note>(std::move(notes->front()));
}

AppResult<std::vector<Note>> search_notes(Connection& conn, std::string_view query, const crypto::SecretKey* data_key) {
    auto notes = list_notes(conn, std::nullopt, data_key);
    if (!notes) return notes;
    std::string_view trimmed = unicode::trim(query);
    if (trimmed.empty()) return notes;
    const std::string needle = lower(trimmed);
    std::erase_if(*notes, [&](const Note& note) {
        return lower(note.title).find(needle) == std::string::npos &&
               lower(note.body).find(needle) == std::string::npos;
    });
    return notes;
}

}  // namespace quillery::db
