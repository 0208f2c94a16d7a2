/*
 * Turns JSON arguments into the payload structs and a few results back into JSON. Each
 * read_payload overload is picked by the type of its out parameter, lists the keys with the
 * members they fill, and leaves the reading and the error to json::read_struct. The writers use
 * ordered_json, so keys come out in the order they are assigned.
 */
#include "quillery/commands/payloads.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "quillery/store/note.hpp"

namespace quillery::commands {

using json::optional;
using json::required;

// No key is required here; create_note supplies a color when none is given.
json::ReadError read_payload(const json::Value& value, CreateNotePayload& out) {
    std::array fields{optional("title", out.title), optional("body", out.body), optional("color", out.color)};
    return json::read_struct(value, "CreateNotePayload", fields);
}

// Only the id is required, so a change of color can be sent as id and color alone.
json::ReadError read_payload(const json::Value& value, UpdateNotePayload& out) {
    std::array fields{required("id", out.id), optional("title", out.title), optional("body", out.body),
                      optional("color", out.color)};
    return json::read_struct(value, "UpdateNotePayload", fields);
}

json::ReadError read_payload(const json::Value& value, SetupPinPayload& out) {
    std::array fields{required("pin", out.pin)};
    return json::read_struct(value, "SetupPinPayload", fields);
}

// Both keys are optional because either secret may be sent; choosing between them is left to the
// code that unlocks.
json::ReadError read_payload(const json::Value& value, UnlockVaultPayload& out) {
    std::array fields{optional("pin", out.pin), optional("recovery_key", out.recovery_key)};
    return json::read_struct(value, "UnlockVaultPayload", fields);
}

json::ReadError read_payload(const json::Value& value, ChangePinPayload& out) {
    std::array fields{required("current_pin_or_recovery", out.current_pin_or_recovery),
                      required("new_pin", out.new_pin)};
    return json::read_struct(value, "ChangePinPayload", fields);
}

json::ReadError read_payload(const json::Value& value, RemovePinPayload& out) {
    std::array fields{required("pin_or_recovery", out.pin_or_recovery)};
    return json::read_struct(value, "RemovePinPayload", fields);
}

// The key names are what the pages read, so renaming a member of the struct must not change them.
std::string vault_status_to_json(const VaultStatus& status) {
    nlohmann::ordered_json j;
    j["has_pin"] = status.has_pin;
    j["is_pin_configured"] = status.is_pin_configured;
    j["is_unlocked"] = status.is_unlocked;
    j["dock_lock_enabled"] = status.dock_lock_enabled;
    return dump_compact(j);
}

// The text holds the recovery key itself, so it must be handled as a secret like the key.
std::string setup_pin_result_to_json(const SetupPinResult& result) {
    nlohmann::ordered_json j;
    j["recovery_key"] = result.recovery_key;
    return dump_compact(j);
}

}  // namespace quillery::commands
