#pragma once
// Listing, single reads and search, with the bodies opened. A locked note read
// without the data key comes with an empty body and is_locked true; a body that
// does not open fails the whole read with NoteDecryption.
#include <optional>
#include <string_view>
#include <vector>

#include "quillery/store/errors.hpp"
#include "quillery/store/note.hpp"
#include "quillery/store/secret_key.hpp"
#include "quillery/store/sqlite.hpp"

namespace quillery::db {

// filter "active": active notes by sort order, newest update first on ties.
// filter "archived": archived notes, newest archive time first.
// Any other filter or none: every note, active ones first, by sort order.
AppResult<std::vector<Note>> list_notes(Connection& conn, std::optional<std::string_view> filter,
                                        const crypto::SecretKey* data_key);
// The note with exactly this id text, or none.
AppResult<std::optional<Note>> get_note(Connection& conn, std::string_view id, const crypto::SecretKey* data_key);
// Every note whose title or opened body contains the trimmed query, compared
// in lower case; a blank query gives every note. Order as list_notes.
AppResult<std::vector<Note>> search_notes(Connection& conn, std::string_view query, const crypto::SecretKey* data_key);

// Gives back what listings keep for the next one: the connection's cached
// pages and the room for sealed bodies, which each hold every note once more.
// Listings in a row are faster with them; a program that lists seldom holds
// them for nothing. The next listing reads the file again.
void release_listing_memory(Connection& conn);

}  // namespace quillery::db
