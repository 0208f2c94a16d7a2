/*
 * Builds the error values of the store and turns them into text in two forms: to_string() gives a
 * sentence for people, debug() a structured form with quoted, escaped details. Lower-level errors
 * (cipher, I/O, SQLite, JSON) are carried inside an AppError, whose text puts a prefix before
 * theirs. An AppError is a kind plus a variant payload, and the two must agree, because the
 * formatting code picks the payload type from the kind. The free functions at the end wrap common
 * cases for callers.
 */
#include "quillery/store/errors.hpp"

#include <cerrno>
#include <cstring>

#include "quillery/store/note.hpp"

namespace quillery {
using json::debug_quote;

// ---- CryptoError ------------------------------------------------------------

std::string_view CryptoError::kind_name(Kind kind) {
    switch (kind) {
        case Kind::ProtectFailed:
            return "ProtectFailed";
        case Kind::UnprotectFailed:
            return "UnprotectFailed";
        case Kind::Utf8Decode:
            return "Utf8Decode";
        case Kind::Aead:
            return "Aead";
        case Kind::KeyDerivation:
            return "KeyDerivation";
        case Kind::InvalidFormat:
            return "InvalidFormat";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind is left out.
    return "CryptoError";
}

std::string CryptoError::to_string() const {
    switch (kind_) {
        case Kind::ProtectFailed:
            // The detail is the rest of this sentence, so whoever builds the error must word it as
            // a continuation of "The key file".
            return "The key file " + detail_;
        case Kind::UnprotectFailed:
            return "The key file " + detail_;
        case Kind::Utf8Decode:
            return "UTF-8 decoding error: " + detail_;
        case Kind::Aead:
            return "AES-256-GCM cipher error: " + detail_;
        case Kind::KeyDerivation:
            return "Key derivation error: " + detail_;
        case Kind::InvalidFormat:
            return "Invalid payload format: " + detail_;
    }
    return detail_;
}

std::string CryptoError::debug() const { return std::string(kind_name(kind_)) + "(" + debug_quote(detail_) + ")"; }

// ---- IoError and DbError ----------------------------------------------------

IoError IoError::from_errno(int err) {
    // The code is kept under the generic category so that it compares equal to std::errc values.
    // The number is repeated in the text: on Linux, error 2 reads "No such file or directory (os
    // error 2)".
    return {std::error_code(err, std::generic_category()),
            std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
}

IoError IoError::from_error_code(const std::error_code& ec) {
    // Codes of both categories are read as errno values, which is what the system category holds
    // on POSIX. They are rebuilt through from_errno(), so an error reads the same whether it came
    // from errno or from std::filesystem.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return from_errno(ec.value());
    }
    // Other categories number their errors in their own way, so the code and its own message are
    // kept as they are.
    return {ec, ec.message()};
}

std::string IoError::debug() const {
    return "Os { code: " + std::to_string(code.value()) + ", message: " + debug_quote(message) + " }";
}

namespace db {
std::string DbError::debug() const {
    switch (kind) {
        case Kind::Sqlite:
            // SQLite failures are the one kind whose numeric code is shown here; the others print
            // their message alone, or just a name.
            return "SqliteFailure(Error { code: " + std::to_string(code) + " }, Some(" + debug_quote(message) + "))";
        case Kind::InvalidPath:
            return "InvalidPath(" + debug_quote(message) + ")";
        case Kind::InvalidColumnType:
            return "InvalidColumnType(" + debug_quote(message) + ")";
        case Kind::Conversion:
            return "FromSqlConversionFailure(" + debug_quote(message) + ")";
        case Kind::NoRows:
            return "QueryReturnedNoRows";
    }
    return debug_quote(message);
}
}  // namespace db

// ---- AppError ---------------------------------------------------------------

AppError AppError::note_decryption(std::string id, std::string reason) {
    AppError e(Kind::NoteDecryption);
    // The payload must be set together with the kind. Left out, the accessors would find no
    // Decryption and return empty strings.
    e.data_ = Decryption{std::move(id), std::move(reason)};
    return e;
}

AppError AppError::too_many_attempts(std::uint64_t seconds) {
    AppError e(Kind::TooManyAttempts);
    // The wait is stored as the uint64 alternative of the variant, which is the one wait_seconds()
    // looks for.
    e.data_ = seconds;
    return e;
}

AppError::Data AppError::copy_data(const Data& data) {
    // Copies whichever alternative is held. CryptoError is duplicated through its clone(); the if
    // constexpr keeps the plain copy from being compiled for that type.
    return std::visit(
        [](const auto& v) -> Data {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, CryptoError>) {
                return v.clone();
            } else {
                return v;
            }
        },
        data);
}

std::string_view AppError::kind_name(Kind kind) {
    switch (kind) {
        case Kind::Database:
            return "Database";
        case Kind::Crypto:
            return "Crypto";
        case Kind::Serialization:
            return "Serialization";
        case Kind::NoteNotFound:
            return "NoteNotFound";
        case Kind::NoteDecryption:
            return "NoteDecryption";
        case Kind::Validation:
            return "Validation";
        case Kind::LockPoisoned:
            return "LockPoisoned";
        case Kind::Window:
            return "Window";
        case Kind::Io:
            return "Io";
        case Kind::Update:
            return "Update";
        case Kind::VaultLocked:
            return "VaultLocked";
        case Kind::VaultNotConfigured:
            return "VaultNotConfigured";
        case Kind::VaultAlreadyConfigured:
            return "VaultAlreadyConfigured";
        case Kind::IncorrectPin:
            return "IncorrectPin";
        case Kind::IncorrectRecoveryKey:
            return "IncorrectRecoveryKey";
        case Kind::TooManyAttempts:
            return "TooManyAttempts";
        case Kind::Background:
            return "Background";
    }
    return "AppError";
}

const std::string& AppError::message() const {
    // A static, because the function returns a reference: a local empty string would be gone by
    // the time the caller read it.
    static const std::string kEmpty;
    // Tests the payload and not the kind, so calling this on an error without a string is allowed
    // and yields the empty string.
    if (const auto* s = std::get_if<std::string>(&data_)) return *s;
    return kEmpty;
}

const std::string& AppError::decryption_id() const {
    static const std::string kEmpty;
    if (const auto* d = std::get_if<Decryption>(&data_)) return d->id;
    return kEmpty;
}

const std::string& AppError::decryption_reason() const {
    static const std::string kEmpty;
    if (const auto* d = std::get_if<Decryption>(&data_)) return d->reason;
    return kEmpty;
}

std::uint64_t AppError::wait_seconds() const {
    if (const auto* s = std::get_if<std::uint64_t>(&data_)) return *s;
    // Zero stands for "no wait stored" as well as for a stored wait of zero; check the kind to
    // tell them apart.
    return 0;
}

std::string AppError::to_string() const {
    switch (kind_) {
        case Kind::Database:
            // std::get throws std::bad_variant_access if the payload is not a DbError. The same
            // holds for the Crypto, Serialization and Io cases, so their kinds must be built with
            // the matching payload.
            return "Database error: " + std::get<db::DbError>(data_).to_string();
        case Kind::Crypto:
            return "Encryption error: " + std::get<CryptoError>(data_).to_string();
        case Kind::Serialization:
            return "Serialization error: " + std::get<json::JsonError>(data_).to_string();
        case Kind::NoteNotFound:
            return "Note not found with ID: " + message();
        case Kind::NoteDecryption:
            // Names the note and says that its data was not changed, then gives the reason as
            // text.
            return "Could not decrypt note " + decryption_id() +
                   ". The encrypted data was left unchanged: " + decryption_reason();
        case Kind::Validation:
            return "Invalid input: " + message();
        case Kind::LockPoisoned:
            // This kind and the vault and PIN kinds below have fixed wording and read no payload.
            return "Database lock poisoned";
        case Kind::Window:
            return "Window management error: " + message();
        case Kind::Io:
            return "I/O error: " + std::get<IoError>(data_).to_string();
        case Kind::Update:
            return "Update error: " + message();
        case Kind::VaultLocked:
            return "Your locked notes are hidden. Enter your PIN first.";
        case Kind::VaultNotConfigured:
            return "You haven't set up a PIN yet.";
        case Kind::VaultAlreadyConfigured:
            return "A PIN is already set up. Use Change PIN instead.";
        case Kind::IncorrectPin:
            return "Wrong PIN. Try again.";
        case Kind::IncorrectRecoveryKey:
            return "That recovery key doesn't match. Check it and try again.";
        case Kind::TooManyAttempts:
            return "Too many wrong tries. Please wait " + std::to_string(wait_seconds()) + " seconds and try again.";
        case Kind::Background:
            return "Background task failed: " + message();
    }
    return "Unknown error";
}

std::string AppError::debug() const {
    std::string name(kind_name(kind_));
    switch (kind_) {
        case Kind::Database:
            return name + "(" + std::get<db::DbError>(data_).debug() + ")";
        case Kind::Crypto:
            return name + "(" + std::get<CryptoError>(data_).debug() + ")";
        case Kind::Serialization:
            return name + "(" + std::get<json::JsonError>(data_).debug() + ")";
        case Kind::Io:
            return name + "(" + std::get<IoError>(data_).debug() + ")";
        case Kind::NoteDecryption:
            // Two named fields are printed in braces, unlike the single payloads, which go in
            // round brackets.
            return name + " { id: " + debug_quote(decryption_id()) + ", reason: " + debug_quote(decryption_reason()) +
                   " }";
        case Kind::TooManyAttempts:
            return name + "(" + std::to_string(wait_seconds()) + ")";
        // These five kinds share the string payload, so one branch quotes it for them all.
        case Kind::NoteNotFound:
        case Kind::Validation:
        case Kind::Window:
        case Kind::Update:
        case Kind::Background:
            return name + "(" + debug_quote(message()) + ")";
        // Kinds without a payload print as their bare name. A new kind that carries data needs its
        // own case above, or its data will silently be missing from the debug text.
        default:
            return name;
    }
}

// The result is a bare JSON string holding the to_string() text, not an object. The kind is not
// passed on, so a receiver can tell errors apart only by their wording.
std::string app_error_to_json(const AppError& error) { return dump_compact(error.to_string()); }

std::string app_error_debug(const AppError& error) { return error.debug(); }

AppError note_not_found_error(std::string_view id) { return AppError::note_not_found(std::string(id)); }

AppError note_decryption_error(std::string_view id, CryptoError reason) {
    // The cipher error is flattened to its text here, so its kind can't be recovered from the
    // resulting AppError.
    return AppError::note_decryption(std::string(id), reason.to_string());
}

AppError invalid_archive_timestamp_error() {
    return AppError::validation("backup contains an invalid archive timestamp");
}

}  // namespace quillery
