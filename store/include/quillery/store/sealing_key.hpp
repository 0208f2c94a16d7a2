#pragma once
// The user's sealing key as the note store sees it: made only when something
// is about to be sealed and the database holds nothing sealed yet, and never
// replaced while sealed data remains, so restoring a lost key file always
// brings every note back.
#include "quillery/store/errors.hpp"
#include "quillery/store/sqlite.hpp"

namespace quillery::db {

// Whether the database holds anything sealed under the user's key: a note
// body, a body kept for undo, or the vault record.
AppResult<bool> holds_sealed_data(Connection& conn);

// Checks the key before a routine seals or opens anything. With the key file
// present there is nothing to do. Without it: when the database holds sealed
// data, fails with key_missing_app_error and the caller writes nothing; when
// it holds none and `will_seal` is set, makes the key.
AppResult<void> ensure_sealing_key(Connection& conn, bool will_seal = true);

// Crypto (UnprotectFailed) with the platform's text naming the missing key
// file and saying to restore it: the one error every read and write gives
// while the key file is missing.
AppError key_missing_app_error();

}  // namespace quillery::db
