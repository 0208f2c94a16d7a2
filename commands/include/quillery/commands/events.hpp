#pragma once
// The change events the command layer sends to every window. A failed
// emission is dropped: it never changes what the emitting command answers.
#include <string>
#include <string_view>

#include "quillery/host/host.hpp"

namespace quillery::commands::events {

inline constexpr std::string_view kNoteCreated = "note-created";
inline constexpr std::string_view kNoteUpdated = "note-updated";
inline constexpr std::string_view kNoteDeleted = "note-deleted";
inline constexpr std::string_view kNoteArchived = "note-archived";
inline constexpr std::string_view kNoteRestored = "note-restored";
inline constexpr std::string_view kNotesChanged = "notes-changed";
inline constexpr std::string_view kSettingsChanged = "settings-changed";
inline constexpr std::string_view kDockPositionReset = "dock-position-reset";
inline constexpr std::string_view kVaultStatusChanged = "vault-status-changed";
inline constexpr std::string_view kVaultLocked = "vault-locked";
inline constexpr std::string_view kVaultUnlocked = "vault-unlocked";

// Emits to every window; `payload_json` is JSON text ("null" for none).
void emit(host::App& app, std::string_view event, const std::string& payload_json = "null");
// A JSON string literal of the text (invalid UTF-8 replaced).
std::string quote(std::string_view text);

// "vault-status-changed", then "vault-unlocked".
void emit_vault_unlocked(host::App& app);
// "vault-status-changed", then "vault-locked".
void emit_vault_locked(host::App& app);

}  // namespace quillery::commands::events
