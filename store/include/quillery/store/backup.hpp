#pragma once
// Backup export and import: one indented JSON text with every note and its
// opened body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillery/store/errors.hpp"
#include "quillery/store/json.hpp"
#include "quillery/store/note.hpp"
#include "quillery/store/secret_key.hpp"
#include "quillery/store/sqlite.hpp"

namespace quillery {

inline constexpr std::string_view kBackupVersion = "1.0";
inline constexpr std::size_t kMaxBackupBytes = 10485760;
inline constexpr std::size_t kMaxBackupNotes = 10000;

struct ExportData {
    std::string version;
    std::string exported_at;
    std::vector<Note> notes;
};

// The backup file's text: two spaces a level, no line break at the end.
std::string write_export_data(const ExportData& data);
// Reads a whole backup text (object or array form).
json::JsonResult<ExportData> read_export_data(std::string_view text);

// Merge keeps a stored note whose id the backup names; Replace overwrites it.
enum class ImportMode { Merge, Replace };
std::string_view import_mode_name(ImportMode mode);
// "merge" or "replace" exactly (or a one-key object of either with null).
json::JsonResult<ImportMode> read_import_mode(const json::Value& value);

struct ImportResult {
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
    bool operator==(const ImportResult&) const = default;
};
std::string import_result_to_json(const ImportResult& result);

namespace db {

// Every note, bodies opened (pass the key while the vault is unlocked).
AppResult<std::string> export_notes(Connection& conn, const crypto::SecretKey* data_key);
// Checks the whole backup, then writes all its notes or none.
AppResult<ImportResult> import_notes(Connection& conn, std::string_view text, ImportMode mode,
                                     const crypto::SecretKey* data_key);

}  // namespace db
}  // namespace quillery
