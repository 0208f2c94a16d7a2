#pragma once
// Creating and changing notes, and the two checks every writer shares.
//
// Every routine takes the connection first and runs while its caller holds
// the DbState lock. A data key is passed (non-null) only while the vault is
// unlocked.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillery/store/errors.hpp"
#include "quillery/store/note.hpp"
#include "quillery/store/secret_key.hpp"
#include "quillery/store/sqlite.hpp"

namespace quillery {

// What create_note receives: each field absent means empty (colour: yellow).
struct CreateNotePayload {
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> color;
};

// What update_note receives: an absent field keeps the stored value.
struct UpdateNotePayload {
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> color;
};

namespace db {

inline constexpr std::size_t kMaxTitleChars = 500;
inline constexpr std::size_t kMaxBodyChars = 100000;

// Validation "note ID must be a UUID" unless the text parses as a UUID. The
// text is then used as sent, so only the stored lower-case form finds a note.
AppResult<void> validate_note_id(std::string_view id);
// Title and body lengths in scalar values, then the colour.
AppResult<void> validate_note_fields(std::string_view title, std::string_view body, std::string_view color);

AppResult<Note> create_note(Connection& conn, const CreateNotePayload& payload);
// NoteNotFound for an id without a note; VaultLocked for a new body of a
// locked note without the key; NoteDecryption when the kept body cannot be
// opened. Nothing is written on any failure.
AppResult<Note> update_note(Connection& conn, const UpdateNotePayload& payload, const crypto::SecretKey* data_key);
// Each gives whether a row changed; an id without a note is no error.
AppResult<bool> archive_note(Connection& conn, std::string_view id);
AppResult<bool> restore_note(Connection& conn, std::string_view id);
// Deletes the note and its floating-window record, without undo.
AppResult<bool> delete_note(Connection& conn, std::string_view id);
// Gives each listed note its position as sort order, in one transaction.
AppResult<void> reorder_notes(Connection& conn, const std::vector<std::string>& ids);
// Switches the note between the plain and the locked seal.
AppResult<Note> toggle_note_lock(Connection& conn, std::string_view id, const crypto::SecretKey& data_key);

}  // namespace db
}  // namespace quillery
