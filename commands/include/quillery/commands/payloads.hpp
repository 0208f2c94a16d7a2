#pragma once
// The records that pages send under `payload` and the vault's two result
// records, with their JSON forms. Note payloads are the store's own.
#include <optional>
#include <string>

#include "quillery/store/json.hpp"
#include "quillery/store/notes_write.hpp"

namespace quillery::commands {

struct SetupPinPayload {
    std::string pin;
};
struct UnlockVaultPayload {
    std::optional<std::string> pin;
    std::optional<std::string> recovery_key;
};
struct ChangePinPayload {
    std::string current_pin_or_recovery;
    std::string new_pin;
};
struct RemovePinPayload {
    std::string pin_or_recovery;
};

struct VaultStatus {
    bool has_pin = false;
    bool is_pin_configured = false;
    bool is_unlocked = false;
    bool dock_lock_enabled = false;
    bool operator==(const VaultStatus&) const = default;
};
struct SetupPinResult {
    std::string recovery_key;
};

// Object form (fields by exact name, others ignored) or array form (exactly
// one element per field, in declaration order). A required field must be a
// string; an optional one a string or null (or, in the object form, absent).
json::ReadError read_payload(const json::Value& value, CreateNotePayload& out);
json::ReadError read_payload(const json::Value& value, UpdateNotePayload& out);
json::ReadError read_payload(const json::Value& value, SetupPinPayload& out);
json::ReadError read_payload(const json::Value& value, UnlockVaultPayload& out);
json::ReadError read_payload(const json::Value& value, ChangePinPayload& out);
json::ReadError read_payload(const json::Value& value, RemovePinPayload& out);

std::string vault_status_to_json(const VaultStatus& status);
std::string setup_pin_result_to_json(const SetupPinResult& result);

}  // namespace quillery::commands
