/*
 * Turns a note's database row into a Note and decides how its stored body becomes text. Reading
 * and opening are separate steps: read_note_row fills the record with the body still sealed, and
 * open_row_body later picks the locked or the plain way to open it. A database or decryption
 * failure comes back as a result for the caller to pass on.
 */
#include "note_rows.hpp"

namespace quillery::db::detail {

DbResult<SealedView> sealed_column(const Statement& stmt, int col) {
    int type = stmt.column_type(col);
    if (type == SQLITE_NULL) return SealedView();
    if (type != SQLITE_BLOB) return fail(stmt.invalid_column_type(col));
    // SQLite wants the blob fetched before its size, and gives a null pointer for a zero-length
    // BLOB. That makes an empty span, still distinct from the empty optional that means NULL.
    auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt.handle(), col));
    return SealedView(
        std::span<const std::uint8_t>(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt.handle(), col))));
}

DbResult<NoteRow> read_note_row(const Statement& stmt, bool with_body) {
    NoteRow row;
    Note& n = row.note;
    auto id = stmt.column_text(0);
    if (!id) return fail(std::move(id).error());
    n.id = std::move(*id);
    auto title = stmt.column_text(1);
    if (!title) return fail(std::move(title).error());
    n.title = std::move(*title);
    // Columns are read by their position in kNoteColumns, so the later indexes stay the same when
    // the body is skipped.
    if (with_body) {
        auto body = stmt.column_blob(2);
        if (!body) return fail(std::move(body).error());
        row.body_enc = std::move(*body);
    }
    auto color = stmt.column_text(3);
    if (!color) return fail(std::move(color).error());
    n.color = std::move(*color);
    // The type test keeps a BLOB with the same bytes from counting as a match. Listings sort by
    // this flag, not by n.state.
    row.active_text = stmt.column_type(4) == SQLITE_TEXT && stmt.column_raw(4) == "active";
    if (row.active_text) {
        // The usual text needs no case mapping.
        n.state = NoteState::Active;
    } else {
        auto state = NoteState::from_sql(stmt, 4);
        if (!state) return fail(std::move(state).error());
        n.state = *state;
    }
    auto sort = stmt.column_int64(5);
    if (!sort) return fail(std::move(sort).error());
    n.sort_order = *sort;
    auto created = stmt.column_text(6);
    if (!created) return fail(std::move(created).error());
    n.created_at = std::move(*created);
    auto updated = stmt.column_text(7);
    if (!updated) return fail(std::move(updated).error());
    n.updated_at = std::move(*updated);
    auto archived = stmt.column_optional_text(8);
    if (!archived) return fail(std::move(archived).error());
    n.archived_at = std::move(*archived);
    auto locked = stmt.column_bool(9);
    if (!locked) return fail(std::move(locked).error());
    n.is_locked = *locked;
    return row;
}

crypto::CryptoResult<std::string> open_locked_body(const crypto::SecretKey& key, SealedView sealed) {
    if (!sealed || sealed->empty()) return std::string();
    return crypto::decrypt_locked_body(key, *sealed);
}

crypto::CryptoResult<std::string> open_plain_body(SealedView sealed) {
    if (!sealed) return std::string();
    return crypto::decrypt_body(*sealed);
}

bool needs_user_key(const Note& note, SealedView sealed, const crypto::SecretKey* data_key) {
    // A locked note without data_key gives false even with 40 sealed bytes, because open_row_body
    // will not try to open it.
    return sealed && !sealed->empty() && (!note.is_locked || data_key);
}

AppResult<std::string> open_row_body(const Note& note, SealedView sealed, const crypto::SecretKey* data_key) {
    // Has to come first: the next line dereferences data_key for a locked note.
    if (note.is_locked && !data_key) return std::string();
    auto text = note.is_locked ? open_locked_body(*data_key, sealed) : open_plain_body(sealed);
    if (!text) return fail(note_decryption_error(note.id, std::move(text).error()));
    return std::move(*text);
}

}  // namespace quillery::db::detail
