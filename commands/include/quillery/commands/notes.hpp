#pragma once
// The note commands: create, change, list, search and reorder notes, and the
// helpers the undo and backup commands share with them.
#include <optional>
#include <string>
#include <vector>

#include "quillery/commands/context.hpp"
#include "quillery/store/note.hpp"
#include "quillery/store/notes_write.hpp"

namespace quillery::commands {

// What a listing may show while the vault is locked.
struct NoteAccess {
    std::optional<crypto::SecretKey> data_key;  // present only while unlocked
    bool hide_content = false;                  // locked, dock lock on and a vault exists
    const crypto::SecretKey* key() const { return data_key ? &*data_key : nullptr; }
};

// Called with DbState locked.
AppResult<NoteAccess> resolve_note_access(db::Connection& conn, VaultState& vault);
// Asks the note's floating window, if any, to close once the current call
// has returned; never fails.
void close_note_window(host::App& app, const std::string& id);
// Blanks titles and bodies in place.
void blank_content(std::vector<Note>& notes);

AppResult<Note> create_note(CommandContext& ctx, const CreateNotePayload& payload);
AppResult<Note> update_note(CommandContext& ctx, const UpdateNotePayload& payload);
AppResult<bool> delete_note(CommandContext& ctx, const std::string& id);
AppResult<bool> archive_note(CommandContext& ctx, const std::string& id);
AppResult<bool> restore_note(CommandContext& ctx, const std::string& id);
AppResult<void> reorder_notes(CommandContext& ctx, const std::vector<std::string>& ids);
AppResult<std::vector<Note>> get_all_notes(CommandContext& ctx, const std::optional<std::string>& filter);
AppResult<std::vector<Note>> get_active_notes(CommandContext& ctx);
AppResult<std::vector<Note>> search_notes(CommandContext& ctx, const std::string& query);

}  // namespace quillery::commands
