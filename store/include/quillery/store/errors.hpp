#pragma once
// The back end's one error type, AppError, and the encryption layer's
// CryptoError that travels inside it. Each has a fixed user-facing text (its
// display form, to_string()), which is what a page receives when a command
// fails. Both are plain values: movable, copied only through clone().
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "quillery/store/json.hpp"
#include "quillery/store/sqlite.hpp"

namespace quillery {

class CryptoError {
public:
    enum class Kind { ProtectFailed, UnprotectFailed, Utf8Decode, Aead, KeyDerivation, InvalidFormat };

    CryptoError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    CryptoError(CryptoError&&) noexcept = default;
    CryptoError& operator=(CryptoError&&) noexcept = default;
    CryptoError clone() const { return CryptoError(kind_, detail_); }

    static CryptoError protect_failed(std::string d) { return {Kind::ProtectFailed, std::move(d)}; }
    static CryptoError unprotect_failed(std::string d) { return {Kind::UnprotectFailed, std::move(d)}; }
    static CryptoError utf8_decode(std::string d) { return {Kind::Utf8Decode, std::move(d)}; }
    static CryptoError aead(std::string d) { return {Kind::Aead, std::move(d)}; }
    static CryptoError key_derivation(std::string d) { return {Kind::KeyDerivation, std::move(d)}; }
    static CryptoError invalid_format(std::string d) { return {Kind::InvalidFormat, std::move(d)}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // e.g. "Invalid payload format: Salt must be at least 8 bytes"
    std::string to_string() const;
    // e.g. InvalidFormat("Salt must be at least 8 bytes")
    std::string debug() const;
    static std::string_view kind_name(Kind kind);

private:
    CryptoError(const CryptoError&) = default;
    Kind kind_;
    std::string detail_;
};

// An operating-system I/O error: its code and the system's description.
struct IoError {
    std::error_code code;
    std::string message;  // the system's description, possibly with context

    static IoError from_errno(int err);
    static IoError from_error_code(const std::error_code& ec);
    std::string to_string() const { return message; }
    std::string debug() const;
};

class AppError {
public:
    // In declaration order.
    enum class Kind {
        Database,
        Crypto,
        Serialization,
        NoteNotFound,
        NoteDecryption,
        Validation,
        LockPoisoned,
        Window,
        Io,
        Update,
        VaultLocked,
        VaultNotConfigured,
        VaultAlreadyConfigured,
        IncorrectPin,
        IncorrectRecoveryKey,
        TooManyAttempts,
        Background,
    };

    // The four conversions from lower layers.
    AppError(db::DbError e) : kind_(Kind::Database), data_(std::move(e)) {}
    AppError(CryptoError e) : kind_(Kind::Crypto), data_(std::move(e)) {}
    AppError(json::JsonError e) : kind_(Kind::Serialization), data_(std::move(e)) {}
    AppError(IoError e) : kind_(Kind::Io), data_(std::move(e)) {}

    static AppError note_not_found(std::string id) { return AppError(Kind::NoteNotFound, std::move(id)); }
    static AppError note_decryption(std::string id, std::string reason);
    static AppError validation(std::string message) { return AppError(Kind::Validation, std::move(message)); }
    static AppError lock_poisoned() { return AppError(Kind::LockPoisoned); }
    static AppError window(std::string message) { return AppError(Kind::Window, std::move(message)); }
    static AppError update(std::string message) { return AppError(Kind::Update, std::move(message)); }
    static AppError vault_locked() { return AppError(Kind::VaultLocked); }
    static AppError vault_not_configured() { return AppError(Kind::VaultNotConfigured); }
    static AppError vault_already_configured() { return AppError(Kind::VaultAlreadyConfigured); }
    static AppError incorrect_pin() { return AppError(Kind::IncorrectPin); }
    static AppError incorrect_recovery_key() { return AppError(Kind::IncorrectRecoveryKey); }
    static AppError too_many_attempts(std::uint64_t seconds);
    static AppError background(std::string message) { return AppError(Kind::Background, std::move(message)); }

    AppError(AppError&&) noexcept = default;
    AppError& operator=(AppError&&) noexcept = default;
    AppError clone() const { return AppError(*this); }

    Kind kind() const { return kind_; }
    static std::string_view kind_name(Kind kind);

    // The user-facing text, e.g. "Wrong PIN. Try again.".
    std::string to_string() const;
    // The variant name and its data, e.g. NoteDecryption { id: "…", reason: "…" }.
    std::string debug() const;

    // The carried text of NoteNotFound, Validation, Window, Update, Background
    // (the id for NoteNotFound); empty for the others.
    const std::string& message() const;
    // NoteDecryption's fields.
    const std::string& decryption_id() const;
    const std::string& decryption_reason() const;
    // TooManyAttempts' seconds; 0 for the others.
    std::uint64_t wait_seconds() const;

    // The wrapped lower-layer error (Database, Crypto, Serialization, Io);
    // null for every other variant.
    const db::DbError* database_cause() const { return std::get_if<db::DbError>(&data_); }
    const CryptoError* crypto_cause() const { return std::get_if<CryptoError>(&data_); }
    const json::JsonError* serialization_cause() const { return std::get_if<json::JsonError>(&data_); }
    const IoError* io_cause() const { return std::get_if<IoError>(&data_); }
    bool has_cause() const { return database_cause() || crypto_cause() || serialization_cause() || io_cause(); }

private:
    struct Decryption {
        std::string id;
        std::string reason;
    };
    AppError(const AppError& other) : kind_(other.kind_), data_(copy_data(other.data_)) {}
    explicit AppError(Kind kind) : kind_(kind) {}
    AppError(Kind kind, std::string text) : kind_(kind), data_(std::move(text)) {}
    using Data = std::variant<std::monostate, db::DbError, CryptoError, json::JsonError, IoError, std::string,
                              Decryption, std::uint64_t>;
    static Data copy_data(const Data& data);

    Kind kind_;
    Data data_;
};

template <class T>
using AppResult = Result<T, AppError>;

// The JSON form towards the pages: one JSON string holding the display text.
std::string app_error_to_json(const AppError& error);
// The debug form (only the start-up failure shows it).
std::string app_error_debug(const AppError& error);

// NoteNotFound with the id text unchanged.
AppError note_not_found_error(std::string_view id);
// NoteDecryption with the id and the display text of `reason`.
AppError note_decryption_error(std::string_view id, CryptoError reason);
// Validation "backup contains an invalid archive timestamp".
AppError invalid_archive_timestamp_error();

}  // namespace quillery
