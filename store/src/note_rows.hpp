#pragma once
// Reading note rows and opening their bodies: the one rule shared by every
// routine that hands out a Note.
#include <cstdint>
#include <optional>
#include <span>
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
    bool active_text = false;  // the state column is exactly 'active'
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

// Sealed bytes as stored; none for NULL.
using SealedView = std::optional<std::span<const std::uint8_t>>;
inline SealedView view(const std::optional<Bytes>& sealed) {
    if (!sealed) return std::nullopt;
    return std::span<const std::uint8_t>(*sealed);
}

// The body_enc column in place (valid until the statement moves on): a BLOB
// or NULL, anything else fails like a column of the wrong type.
DbResult<SealedView> sealed_column(const Statement& stmt, int col);

// Reads the ten columns of kNoteColumns at the statement's current row; the
// sealed body is copied only when asked for.
DbResult<NoteRow> read_note_row(const Statement& stmt, bool with_body = true);

// Opens a locked body. NULL and a zero-length blob (left by older versions,
// which could never be opened) both give the empty text.
crypto::CryptoResult<std::string> open_locked_body(const crypto::SecretKey& key, SealedView sealed);
// Opens a plain body; NULL gives the empty text.
crypto::CryptoResult<std::string> open_plain_body(SealedView sealed);

// Whether opening the body for a reader needs the user's sealing key.
bool needs_user_key(const Note& note, SealedView sealed, const crypto::SecretKey* data_key);

// The body text of a note for a reader: empty for a locked note without the
// key; NoteDecryption when the sealed bytes do not open.
AppResult<std::string> open_row_body(const Note& note, SealedView sealed, const crypto::SecretKey* data_key);

}  // namespace quillery::db::detail
