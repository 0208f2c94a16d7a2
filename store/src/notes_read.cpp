#include "quillery/store/notes_read.hpp"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "note_rows.hpp"
#include "quillery/platform/data_protection.hpp"
#include "quillery/store/unicode.hpp"

namespace quillery::db {

namespace {

std::string select_notes(std::string_view rest) {
    return "SELECT " + std::string(detail::kNoteColumns) + " FROM notes " + std::string(rest);
}

// Whether `text` contains `needle` (already lower-cased) once `text` is
// lower-cased with the full mapping. ASCII text, the common case, maps byte by
// byte to the same result, so it is lowered into a reused buffer instead of
// going through ICU.
bool contains_lowered(std::string_view text, std::string_view needle, std::string& buffer) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    buffer.resize(text.size());
    std::size_t i = 0;
    // Eight ASCII bytes at a time: mark the bytes from 'A' to 'Z' and add 0x20.
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & kHigh) return unicode::to_lower(text).find(needle) != std::string::npos;
        std::uint64_t upper = (word + (0x80 - 'A') * kOnes) & ~(word + (0x80 - 'Z' - 1) * kOnes) & kHigh;
        word |= upper >> 2;
        std::memcpy(buffer.data() + i, &word, 8);
    }
    for (; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) return unicode::to_lower(text).find(needle) != std::string::npos;
        buffer[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return ::memmem(buffer.data(), buffer.size(), needle.data(), needle.size()) != nullptr;
}

// A row read and opened, with what the listing order needs.
struct ListedRow {
    Note note;
    bool active_text = false;
    std::optional<AppError> failure;  // the body did not open
};

// Reads every row the statement gives and opens each body as it comes, so a
// sealed body is released before the next is read. A body that fails to open
// is remembered: the listing reports the first failure in list order.
AppResult<std::vector<ListedRow>> read_rows(Statement& stmt, const crypto::SecretKey* data_key) {
    platform::KeyHold hold;  // reads the user's sealing key once for all rows
    std::vector<ListedRow> rows;
    auto done = detail::each_row(stmt, [&]() -> AppResult<void> {
        auto read = detail::read_note_row(stmt, false);
        if (!read) return fail(AppError(std::move(read).error()));
        auto sealed = detail::sealed_column(stmt, 2);
        if (!sealed) return fail(AppError(std::move(sealed).error()));
        // Without the user's key no body opens: one error for the listing
        // rather than one per note.
        if (!hold.held() && detail::needs_user_key(read->note, *sealed, data_key)) {
            return fail(AppError(CryptoError::unprotect_failed(hold.error()->detail())));
        }
        ListedRow row{{}, read->active_text, std::nullopt};
        auto body = detail::open_row_body(read->note, *sealed, data_key);
        if (!body)
            row.failure.emplace(std::move(body).error());
        else
            read->note.body = std::move(*body);
        row.note = std::move(read->note);
        rows.push_back(std::move(row));
        return {};
    });
    if (!done) return fail(std::move(done).error());
    return rows;
}

// The notes in the given order, or the first failure in that order.
AppResult<std::vector<Note>> take_in_order(std::vector<ListedRow>& rows, const std::vector<std::size_t>& order) {
    std::vector<Note> notes;
    notes.reserve(order.size());
    for (std::size_t i : order) {
        if (rows[i].failure) return fail(std::move(*rows[i].failure));
        notes.push_back(std::move(rows[i].note));
    }
    return notes;
}

enum class Filter { Active, Archived, All };

// The listing orders, as SQLite would sort the columns (text by bytes, NULL
// lowest). Sorting here rather than in the query keeps the sealed bodies out
// of SQLite's sorter, which copied every body once more.
bool before(Filter filter, const ListedRow& a, const ListedRow& b) {
    const Note& x = a.note;
    const Note& y = b.note;
    if (filter == Filter::Archived) {
        if (x.archived_at != y.archived_at) return x.archived_at > y.archived_at;  // none is lowest
        return x.updated_at > y.updated_at;
    }
    if (filter == Filter::All && a.active_text != b.active_text) return a.active_text;
    if (x.sort_order != y.sort_order) return x.sort_order < y.sort_order;
    return x.updated_at > y.updated_at;
}

}  // namespace

AppResult<std::vector<Note>> list_notes(Connection& conn, std::optional<std::string_view> filter,
                                        const crypto::SecretKey* data_key) {
    // "active": active notes by sort order, newest update first on ties.
    // "archived": archived notes, newest archive time, then newest update.
    // Anything else: every note, active ones first, then as "active".
    Filter which = filter == "active" ? Filter::Active : filter == "archived" ? Filter::Archived : Filter::All;
    auto stmt = conn.prepare(select_notes(which == Filter::Active     ? "WHERE state = 'active'"
                                          : which == Filter::Archived ? "WHERE state = 'archived'"
                                                                      : ""));
    if (!stmt) return fail(AppError(std::move(stmt).error()));
    auto rows = read_rows(*stmt, data_key);
    if (!rows) return fail(std::move(rows).error());
    // Sort positions rather than the rows themselves, which are large.
    std::vector<std::size_t> order(rows->size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return before(which, (*rows)[a], (*rows)[b]); });
    return take_in_order(*rows, order);
}

AppResult<std::optional<Note>> get_note(Connection& conn, std::string_view id, const crypto::SecretKey* data_key) {
    auto stmt = conn.prepare(select_notes("WHERE id = ?1"));
    if (!stmt) return fail(AppError(std::move(stmt).error()));
    if (auto r = stmt->bind(1, id); !r) return fail(AppError(std::move(r).error()));
    auto rows = read_rows(*stmt, data_key);
    if (!rows) return fail(std::move(rows).error());
    auto notes = take_in_order(*rows, std::vector<std::size_t>(rows->empty() ? 0 : 1, 0));
    if (!notes) return fail(std::move(notes).error());
    if (notes->empty()) return std::optional<Note>();
    return std::optional<Note>(std::move(notes->front()));
}

AppResult<std::vector<Note>> search_notes(Connection& conn, std::string_view query, const crypto::SecretKey* data_key) {
    auto notes = list_notes(conn, std::nullopt, data_key);
    if (!notes) return notes;
    std::string_view trimmed = unicode::trim(query);
    if (trimmed.empty()) return notes;
    const std::string needle = unicode::to_lower(trimmed);
    std::string buffer;
    std::erase_if(*notes, [&](const Note& note) {
        return !contains_lowered(note.title, needle, buffer) && !contains_lowered(note.body, needle, buffer);
    });
    return notes;
}

}  // namespace quillery::db
