/*
 * Decides whether the platform's user key must already exist, may be created now or can wait.
 * ensure_sealing_key asks the platform for the key first, then asks the database for sealed data,
 * and creates a key only when both are absent and the caller is about to seal something.
 */
#include "quillery/store/sealing_key.hpp"

#include "quillery/platform/data_protection.hpp"
#include "quillery/store/crypto.hpp"

namespace quillery::db {

namespace {

AppError platform_failure(const platform::PlatformError& e) { return AppError(crypto::unprotect_failure(e)); }

}  // namespace

// A NULL or zero-length body_enc does not count as sealed, while any vault_meta row does.
AppResult<bool> holds_sealed_data(Connection& conn) {
    auto stmt = conn.prepare(
        "SELECT EXISTS (SELECT 1 FROM notes WHERE length(body_enc) > 0) "
        "OR EXISTS (SELECT 1 FROM deleted_note_undo WHERE length(body_enc) > 0) "
        "OR EXISTS (SELECT 1 FROM vault_meta)");
    if (!stmt) return fail(AppError(std::move(stmt).error()));
    auto row = stmt->step();
    if (!row) return fail(AppError(std::move(row).error()));
    if (!*row) return false;
    auto found = stmt->column_int64(0);
    if (!found) return fail(AppError(std::move(found).error()));
    return *found != 0;
}

AppError key_missing_app_error() { return platform_failure(platform::key_missing_error()); }

AppResult<void> ensure_sealing_key(Connection& conn, bool will_seal) {
    auto exists = platform::user_key_exists();
    if (!exists) return fail(platform_failure(exists.error()));
    if (*exists) return {};
    auto sealed = holds_sealed_data(conn);
    if (!sealed) return fail(std::move(sealed).error());
    // A new key could not open data sealed under the missing one, so this stops before
    // create_user_key.
    if (*sealed) return fail(key_missing_app_error());
    if (!will_seal) return {};
    if (auto made = platform::create_user_key(); !made) {
        return fail(AppError(crypto::protect_failure(made.error())));
    }
    return {};
}

}  // namespace quillery::db
