/*
 * Sends events to the app with JSON payloads, and pairs the general vault status event with the
 * specific one for each change.
 */
#include "quillery/commands/events.hpp"

#include <nlohmann/json.hpp>

#include "quillery/store/note.hpp"

namespace quillery::commands::events {

// The result is dropped on purpose: a command that has done its work does not fail because an
// event could not be delivered.
void emit(host::App& app, std::string_view event, const std::string& payload_json) {
    (void)app.emit(std::string(event), payload_json);
}

// Turns a plain text, such as a note id, into a JSON string fit to be a payload.
std::string quote(std::string_view text) { return dump_compact(nlohmann::ordered_json(std::string(text))); }

void emit_vault_unlocked(host::App& app) {
    emit(app, kVaultStatusChanged);
    emit(app, kVaultUnlocked);
}

void emit_vault_locked(host::App& app) {
    emit(app, kVaultStatusChanged);
    emit(app, kVaultLocked);
}

}  // namespace quillery::commands::events
