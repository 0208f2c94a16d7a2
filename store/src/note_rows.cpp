#include "note_rows.hpp"

namespace quillery::db::detail {

DbResult<NoteRow> read_note_row(const Statement& stmt) {
    NoteRow row;
    Note& n = row.note;
    auto id = stmt.column_text(0);
    if (!id) return fail(std::move(id).error());
    n.id = std::move(*id);
    auto title = stmt.column_text(1);
    if (!title) return fail(std::move(title).error());
    n.title = std::move(*title);
    auto body = stmt.column_blob(2);
    if (!body) return fail(std::move(body).error());
    row.body_enc = std::move(*body);
    auto color = stmt.column_text(3);
    if (!color) return fail(std::move(color).error());
    n.color = std::move(*color);
    auto state = NoteState::from_sql(stmt, 4);
    if (!state) return fail(std::move(state).error());
    n.state = *state;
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

crypto::CryptoResult<std::string> open_locked_body(const crypto::SecretKey& key, const std::optional<Bytes>& sealed) {
    if (!sealed || sealed->empty()) return std::string();
    return crypto::decrypt_locked_body(key, *sealed);
}

crypto::CryptoResult<std::string> open_plain_body(const std::optional<Bytes>& sealed) {
    if (!sealed) return std::string();
    return crypto::decrypt_body(*sealed);
}

AppResult<std::string> open_row_body(const NoteRow& row, const crypto::SecretKey* data_key) {
    if (row.note.is_locked && !data_key) return std::string();
    auto text = row.note.is_locked ? open_locked_body(*data_key, row.body_enc) : open_plain_body(row.body_enc);
    if (!text) return fail(note_decryption_error(row.note.id, std::move(text).error()));
    return std::move(*text);
}

AppResult<Note> open_row(NoteRow row, const crypto::SecretKey* data_key) {
    auto body = open_row_body(row, data_key);
    if (!body) return fail(std::move(body).error());
    row.note.body = std::move(*body);
    return std::move(row.note);
}

}  // namespace quillery::db::detail
