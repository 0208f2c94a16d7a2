#pragma once
// Reading note rows and opening their bodies: the one rule shared by every
// routine that hands out a Note.
#include <optional>
#include <string>
#include <string_view>

#include "quillery/store/crypto.hpp"
#include "quillery/store/errors.hpp"
#include "quillery/store/note.hpp"
#include "quillery/store/sqlite.hpp"

namespace quillery::db::detail {

// The ten columns of a note row, in record order.
inline constexpr std::string_view kNoteColumns =
    "id, title, body_enc, color, state, sort_order, created_at, updated_at, archived_at, is_locked";

struct NoteRow {
    Note note;  // body still empty
    std::optional<Bytes> body_enc;
};

// Steps through every row of the statement, calling `read` (which gives an
// AppResult<void>) on each; the first failure ends it.
template <class F>
AppResult<void> each_row(Statement& stmt, F&& read) {
    for (;;) {
        auto row = stmt.step();
        if (!row) return fail(AppError(std::move(row).error()));
        if (!*row) return {};
        if (auto r = read(); !r) return r;
    }
}

// Reads the ten columns of kNoteColumns at the statement's current row.
DbResult<NoteRow> read_note_row(const Statement& stmt);

// Opens a locked body. NULL and a zero-length blob (left by older versions,
// which could never be opened) both give the empty text.
crypto::CryptoResult<std::string> open_locked_body(const crypto::SecretKey& key, const std::optional<Bytes>& sealed);
// Opens a plain body; NULL gives the empty text.
crypto::CryptoResult<std::string> open_plain_body(const std::optional<Bytes>& sealed);

// The body text of a row for a reader: empty for a locked row without the
// key; NoteDecryption when the sealed bytes do not open.
AppResult<std::string> open_row_body(const NoteRow& row, const crypto::SecretKey* data_key);

// The row with its body opened, as a Note.
AppResult<Note> open_row(NoteRow row, const crypto::SecretKey* data_key);

}  // namespace quillery::db::detail
