/*
 * Creates, edits, archives, restores, deletes and reorders notes in the database. Input is
 * validated before anything is written to the notes table, and bodies are sealed in memory before
 * the statement that stores them. Editing and lock toggling read the whole row first, change that
 * copy, write it back and return it, so the caller gets the note without a second read. Failures
 * come back as an AppError, while a missing note is either a not-found error or a plain false,
 * depending on the operation.
 */
#include "quillery/store/notes_write.hpp"

#include <limits>
#include <unordered_set>

#include "note_rows.hpp"
#include "quillery/store/crypto.hpp"
#include "quillery/store/sealing_key.hpp"
#include "quillery/store/time.hpp"
#include "quillery/store/unicode.hpp"
#include "quillery/store/uuid.hpp"

namespace quillery::db {

namespace {

std::string too_long(std::string_view field, std::size_t limit) {
    return std::string(field) + " must not exceed " + std::to_string(limit) + " characters";
}

// The new note sorts before every active note. The smallest sort order may
// come from a backup, so the step down saturates.
std::int64_t sort_order_before(std::int64_t smallest) {
    // A smallest order of 5 gives 0, which already sorts first; 0 gives -1 and -3 gives -4.
    if (smallest > 0) return 0;
    // One less would overflow, which is undefined for signed integers. The new note then ties with
    // the smallest, and listings put the later updated_at first.
    if (smallest == std::numeric_limits<std::int64_t>::min()) return smallest;
    return smallest - 1;
}

// A failed step or an unreadable column counts as 0, just like having no active notes, so the new
// note gets -1 instead of an error.
std::int64_t smallest_active_sort_order(Statement& stmt) {
    auto row = stmt.step();
    if (!row || !*row) return 0;
    return stmt.column_int64(0).value_or(0);
}

// Reads the note row by id; none when no note has that id.
AppResult<std::optional<detail::NoteRow>> read_row(Connection& conn, std::string_view id) {
    auto stmt = conn.prepare("SELECT " + std::string(detail::kNoteColumns) + " FROM notes WHERE id = ?1");
    if (!stmt) return fail(AppError(std::move(stmt).error()));
    if (auto r = stmt->bind(1, id); !r) return fail(AppError(std::move(r).error()));
    auto row = stmt->step();
    if (!row) return fail(AppError(std::move(row).error()));
    // Success holding an empty optional, so callers can tell a missing note from a database
    // failure. They test the result first and the optional second.
    if (!*row) return std::optional<detail::NoteRow>();
    // Copies the sealed body as well, since the row outlives this statement.
    auto read = detail::read_note_row(*stmt);
    if (!read) return fail(AppError(std::move(read).error()));
    return std::optional<detail::NoteRow>(std::move(*read));
}

template <class T>
AppResult<T> database(DbResult<T> r) {
    if (!r) return fail(AppError(std::move(r).error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*r);
}

}  // namespace

AppResult<void> validate_note_id(std::string_view id) {
    if (!uuid::parse(id)) return fail(AppError::validation("note ID must be a UUID"));
    return {};
}

// Checks run in a fixed order and the first failure is the one reported, so the length limits are
// only applied to valid UTF-8. A text of exactly the maximum length passes.
AppResult<void> validate_note_fields(std::string_view title, std::string_view body, std::string_view color) {
    // Text that is not UTF-8 would be stored and then break every listing.
    if (auto bad = unicode::validate_utf8(title)) {
        return fail(AppError::validation("title is not valid UTF-8: " + bad->to_string()));
    }
    if (auto bad = unicode::validate_utf8(body)) {
        return fail(AppError::validation("body is not valid UTF-8: " + bad->to_string()));
    }
    if (unicode::scalar_count(title) > kMaxTitleChars)
        return fail(AppError::validation(too_long("title", kMaxTitleChars)));
    if (unicode::scalar_count(body) > kMaxBodyChars) return fail(AppError::validation(too_long("body", kMaxBodyChars)));
    if (!is_note_color(color)) return fail(AppError::validation("unsupported note color: " + std::string(color)));
    return {};
}

AppResult<Note> create_note(Connection& conn, const CreateNotePayload& payload) {
    Note note;
    note.id = uuid::new_v4();
    note.title = payload.title.value_or("");
    note.body = payload.body.value_or("");
    note.color = payload.color.value_or(std::string(kDefaultNoteColor));
    if (auto r = validate_note_fields(note.title, note.body, note.color); !r) return fail(std::move(r).error());
    // Runs after validation, so a rejected note never gets as far as the sealing key, and before
    // the body is sealed below.
    if (auto r = ensure_sealing_key(conn, !note.body.empty()); !r) return fail(std::move(r).error());
    std::string now = timefmt::now_rfc3339();

    {
        // MIN over no rows is NULL, which COALESCE turns into 0, so the first active note gets
        // sort order -1. The block ends this statement before the INSERT runs.
        auto stmt = conn.prepare("SELECT COALESCE(MIN(sort_order), 0) FROM notes WHERE state = 'active'");
        if (!stmt) return fail(AppError(std::move(stmt).error()));
        note.sort_order = sort_order_before(smallest_active_sort_order(*stmt));
    }

    auto sealed = crypto::seal_plain_body(note.body);
    if (!sealed) return fail(AppError(std::move(sealed).error()));
    auto inserted = conn.execute(
        "INSERT INTO notes (id, title, body_enc, color, state, sort_order, created_at, updated_at, archived_at, "
        "is_locked) VALUES (?1, ?2, ?3, ?4, 'active', ?5, ?6, ?7, NULL, 0)",
        note.id, note.title, *sealed, note.color, note.sort_order, now, now);
    if (!inserted) return fail(AppError(std::move(inserted).error()));

    // These fields repeat by hand what the INSERT wrote as literals and timestamps. A change to
    // the statement has to be made here too, or the returned note will differ from the stored one.
    note.state = NoteState::Active;
    note.created_at = now;
    note.updated_at = std::move(now);
    note.archived_at.reset();
    note.is_locked = false;
    return note;
}

// Fields absent from the payload keep their stored values, yet the UPDATE writes title, body and
// color every time, so each must hold its final value by then.
AppResult<Note> update_note(Connection& conn, const UpdateNotePayload& payload, const crypto::SecretKey* data_key) {
    if (auto r = validate_note_id(payload.id); !r) return fail(std::move(r).error());
    std::string now = timefmt::now_rfc3339();
    auto found = read_row(conn, payload.id);
    if (!found) return fail(std::move(found).error());
    if (!*found) return fail(note_not_found_error(payload.id));
    detail::NoteRow row = std::move(**found);
    Note& note = row.note;
    // A locked seal is never empty, even for an empty text.
    const bool will_seal = payload.body && (!payload.body->empty() || note.is_locked);
    // An empty new body gives true for a locked note and false for a plain one; a payload without
    // a body gives false.
    if (auto r = ensure_sealing_key(conn, will_seal); !r) return fail(std::move(r).error());

    if (payload.title) note.title = *payload.title;
    if (payload.color) note.color = *payload.color;

    // The bytes to write; none keeps a NULL body NULL.
    std::optional<Bytes> bytes;
    if (payload.body) {
        note.body = *payload.body;
        crypto::CryptoResult<Bytes> sealed = Bytes();
        if (!note.is_locked) {
            sealed = crypto::seal_plain_body(note.body);
        } else if (data_key) {
            sealed = crypto::encrypt_locked_body(*data_key, note.body);
        } else {
            // A new body for a locked note cannot be sealed without the key, so the edit stops
            // here with the row unchanged.
            return fail(AppError::vault_locked());
        }
        if (!sealed) return fail(AppError(std::move(sealed).error()));
        bytes = std::move(*sealed);
    } else {
        // The body is opened only to return and validate it; the stored bytes are written back as
        // they were. A locked note can therefore be renamed without the key, and comes back with
        // an empty body. If an attempted opening fails, the whole edit fails.
        auto text = detail::open_row_body(row.note, detail::view(row.body_enc), data_key);
        if (!text) return fail(std::move(text).error());
        note.body = std::move(*text);
        // A NULL plain body becomes the empty blob it means. A locked one stays
        // NULL: an empty blob is no locked seal and could never be opened.
        if (row.body_enc || !note.is_locked) bytes = std::move(row.body_enc).value_or(Bytes());
    }

    // Checks the merged note, so stored values are held to the same rules as new ones.
    if (auto r = validate_note_fields(note.title, note.body, note.color); !r) return fail(std::move(r).error());

    auto updated = conn.execute("UPDATE notes SET title = ?1, body_enc = ?2, color = ?3, updated_at = ?4 WHERE id = ?5",
                                note.title, bytes, note.color, now, note.id);
    if (!updated) return fail(AppError(std::move(updated).error()));
    note.updated_at = std::move(now);
    // note is a reference into row, so without the move the return would copy it.
    return std::move(note);
}

// The current state is not looked at: archiving an archived note again renews both times.
// sort_order is left alone, so a note at 3 is still at 3 once restored.
AppResult<bool> archive_note(Connection& conn, std::string_view id) {
    if (auto r = validate_note_id(id); !r) return fail(std::move(r).error());
    std::string now = timefmt::now_rfc3339();
    auto changed = conn.execute("UPDATE notes SET state = 'archived', archived_at = ?1, updated_at = ?2 WHERE id = ?3",
                                now, now, id);
    if (!changed) return fail(AppError(std::move(changed).error()));
    return *changed > 0;
}

AppResult<bool> restore_note(Connection& conn, std::string_view id) {
    if (auto r = validate_note_id(id); !r) return fail(std::move(r).error());
    std::string now = timefmt::now_rfc3339();
    auto changed =
        conn.execute("UPDATE notes SET state = 'active', archived_at = NULL, updated_at = ?1 WHERE id = ?2", now, id);
    if (!changed) return fail(AppError(std::move(changed).error()));
    return *changed > 0;
}

AppResult<bool> delete_note(Connection& conn, std::string_view id) {
    if (auto r = validate_note_id(id); !r) return fail(std::move(r).error());
    auto deleted = conn.execute("DELETE FROM notes WHERE id = ?1", id);
    if (!deleted) return fail(AppError(std::move(deleted).error()));
    // Runs even when no note was deleted. The returned bool speaks for the notes table alone.
    auto floating = conn.execute("DELETE FROM floating_notes WHERE note_id = ?1", id);
    if (!floating) return fail(AppError(std::move(floating).error()));
    return *deleted > 0;
}

// Each id's place in the list becomes its sort order: the first gets 0, the third 2. Notes not
// listed keep the order they had.
AppResult<void> reorder_notes(Connection& conn, const std::vector<std::string>& ids) {
    // Holds views into ids, which outlives the set. The whole list is checked before the
    // transaction begins, so a bad or repeated id changes nothing.
    std::unordered_set<std::string_view> seen;
    for (const std::string& id : ids) {
        if (auto r = validate_note_id(id); !r) return fail(std::move(r).error());
        if (!seen.insert(id).second) return fail(AppError::validation("note IDs must not repeat when reordering"));
    }
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(AppError(std::move(tx).error()));
    auto stmt = conn.prepare("UPDATE notes SET sort_order = ?1 WHERE id = ?2");
    if (!stmt) return fail(AppError(std::move(stmt).error()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        stmt->reset();
        if (auto r = stmt->bind_all(static_cast<std::int64_t>(i), ids[i]); !r)
            return fail(AppError(std::move(r).error()));
        if (auto r = stmt->run(); !r) return fail(AppError(std::move(r).error()));
    }
    { Statement done = std::move(*stmt); }
    // The block above has already ended the UPDATE statement, so it is no longer open when the
    // commit runs.
    return database(tx->commit());
}

AppResult<Note> toggle_note_lock(Connection& conn, std::string_view id, const crypto::SecretKey& data_key) {
    if (auto r = validate_note_id(id); !r) return fail(std::move(r).error());
    if (auto r = ensure_sealing_key(conn); !r) return fail(std::move(r).error());
    auto found = read_row(conn, id);
    if (!found) return fail(std::move(found).error());
    if (!*found) return fail(note_not_found_error(id));
    detail::NoteRow row = std::move(**found);
    Note& note = row.note;
    std::string now = timefmt::now_rfc3339();

    // note.is_locked keeps its old value until the write has succeeded. Here it picks how to open
    // the body, and in the next two choices it picks the opposite seal and the new flag.
    auto text = note.is_locked ? detail::open_locked_body(data_key, detail::view(row.body_enc))
                               : detail::open_plain_body(detail::view(row.body_enc));
    // A body that does not open stops the toggle, leaving the stored bytes and flag as they were.
    if (!text) return fail(note_decryption_error(note.id, std::move(text).error()));
    auto sealed = note.is_locked ? crypto::seal_plain_body(*text) : crypto::encrypt_locked_body(data_key, *text);
    if (!sealed) return fail(AppError(std::move(sealed).error()));
    // The bytes and the flag change in one statement, so a row never pairs a locked seal with the
    // plain flag or the reverse.
    auto updated = note.is_locked
                       ? conn.execute("UPDATE notes SET body_enc = ?1, is_locked = 0, updated_at = ?2 WHERE id = ?3",
                                      *sealed, now, note.id)
                       : conn.execute("UPDATE notes SET body_enc = ?1, is_locked = 1, updated_at = ?2 WHERE id = ?3",
                                      *sealed, now, note.id);
    if (!updated) return fail(AppError(std::move(updated).error()));
    note.is_locked = !note.is_locked;
    note.body = std::move(*text);
    note.updated_at = std::move(now);
    return std::move(note);
}

}  // namespace quillery::db
