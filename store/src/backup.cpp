/*
 * Writes the notes out as one JSON text and reads such a text back into the notes table. Import
 * goes over the parsed notes twice: the first pass checks each one while no row is written, the
 * second seals the bodies and inserts the rows in one transaction. The sealing key is settled
 * between the two, from what the first pass learned about the bodies.
 */
#include "quillery/store/backup.hpp"

#include <array>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "quillery/platform/data_protection.hpp"
#include "quillery/store/crypto.hpp"
#include "quillery/store/notes_read.hpp"
#include "quillery/store/notes_write.hpp"
#include "quillery/store/sealing_key.hpp"
#include "quillery/store/time.hpp"
#include "quillery/store/vault.hpp"

namespace quillery {

namespace {

// In the order of ImportMode's enumerators: import_mode_name indexes with the enumerator and
// read_import_mode casts the index back, so a new mode needs its name at the matching place.
constexpr std::array<std::string_view, 2> kImportModeNames = {"merge", "replace"};

std::string json_string(std::string_view text) { return dump_compact(nlohmann::ordered_json(std::string(text))); }

}  // namespace

// Depth 2 for the note writer matches the four spaces put before each note here. An empty list is
// written as [] on one line, and the text ends without a newline.
std::string write_export_data(const ExportData& data) {
    std::string out = "{\n  \"version\": " + json_string(data.version) +
                      ",\n  \"exported_at\": " + json_string(data.exported_at) + ",\n  \"notes\": [";
    if (data.notes.empty()) {
        out += "]";
    } else {
        for (std::size_t i = 0; i < data.notes.size(); ++i) {
            out += i == 0 ? "\n    " : ",\n    ";
            write_note_indented(data.notes[i], out, 2);
        }
        out += "\n  ]";
    }
    out += "\n}";
    return out;
}

// A backup may be 10 MiB of anything. Only what the readers look at is built:
// the three fields of the top (one more to find a repeat or a fourth value),
// and each note, one at a time, with its ten fields; values under other keys
// and the insides of values that must be scalars are checked, not built.
// Memory then follows the notes read rather than the number of values.
constexpr std::string_view kExportFields[] = {"version", "exported_at", "notes"};
constexpr json::Limits kExportLimits{kExportFields, std::size(kExportFields) + 1, 0};
constexpr json::Limits kNoteLimits{kNoteFields, kNoteFields.size() + 1, 2};

json::JsonResult<ExportData> read_export_data(std::string_view text) {
    auto value = json::parse(text, kExportLimits);
    if (!value) return fail(std::move(value).error());
    ExportData data;
    const std::array<json::FieldSpec, 3> fields = {
        json::required("version", data.version),
        json::required("exported_at", data.exported_at),
        json::FieldSpec{"notes",
                        json::Presence::Required,
                        [&data, text](const json::Value& v) -> json::ReadError {
                            // The items are read from `text`, so it must be the one the top was
                            // parsed from. An empty ReadError means the note was read; a set one
                            // fails the whole read, and the notes gathered so far are dropped with
                            // `data`.
                            return json::for_each_item(text, v, kNoteLimits, [&data](const json::Value& item) {
                                Note note;
                                if (auto e = read_note(item, note)) return e;
                                data.notes.push_back(std::move(note));
                                return json::ReadError();
                            });
                        },
                        {}},
    };
    if (auto e = json::read_struct(*value, "ExportData", fields)) return fail(std::move(*e));
    return data;
}

std::string_view import_mode_name(ImportMode mode) { return kImportModeNames[static_cast<std::size_t>(mode)]; }

json::JsonResult<ImportMode> read_import_mode(const json::Value& value) {
    auto index = json::read_variant(value, kImportModeNames);
    if (!index) return fail(std::move(index).error());
    return static_cast<ImportMode>(*index);
}

std::string import_result_to_json(const ImportResult& result) {
    nlohmann::ordered_json j;
    j["imported"] = result.imported;
    j["skipped"] = result.skipped;
    return dump_compact(j);
}

namespace db {

namespace {

// `seen` keeps views of the ids, not copies, so the notes must stay in place while the set is in
// use. Without the duplicate check the insert would settle repeats silently: merge would drop the
// later note, replace the earlier. Times are checked but not rewritten, so a "Z" offset is stored
// as it came.
AppResult<void> check_note(const Note& note, std::unordered_set<std::string_view>& seen) {
    if (auto r = validate_note_id(note.id); !r) return r;
    if (!seen.insert(note.id).second) return fail(AppError::validation("backup contains duplicate note ID " + note.id));
    if (auto r = validate_note_fields(note.title, note.body, note.color); !r) return r;
    if (!timefmt::is_rfc3339(note.created_at)) {
        return fail(AppError::validation("backup contains an invalid creation timestamp"));
    }
    if (!timefmt::is_rfc3339(note.updated_at)) {
        return fail(AppError::validation("backup contains an invalid update timestamp"));
    }
    // Catches both mismatches: archived without a time gives true != false, active with a time
    // gives false != true.
    if ((note.state == NoteState::Archived) != note.archived_at.has_value()) {
        return fail(AppError::validation("backup note state and archive timestamp do not agree"));
    }
    if (note.archived_at && !timefmt::is_rfc3339(*note.archived_at)) return fail(invalid_archive_timestamp_error());
    return {};
}

}  // namespace

AppResult<std::string> export_notes(Connection& conn, const crypto::SecretKey* data_key) {
    auto notes = list_notes(conn, std::nullopt, data_key);
    if (!notes) return fail(std::move(notes).error());
    ExportData data{std::string(kBackupVersion), timefmt::now_rfc3339(), std::move(*notes)};
    return write_export_data(data);
}

AppResult<ImportResult> import_notes(Connection& conn, std::string_view text, ImportMode mode,
                                     const crypto::SecretKey* data_key) {
    if (text.size() > kMaxBackupBytes) {
        return fail(AppError::validation("backup must not exceed " + std::to_string(kMaxBackupBytes) + " bytes"));
    }
    auto read = read_export_data(text);
    if (!read) return fail(AppError(std::move(read).error()));
    const ExportData& data = *read;
    if (data.version != kBackupVersion) return fail(AppError::validation("unsupported backup version " + data.version));
    if (data.notes.size() > kMaxBackupNotes) {
        return fail(
            AppError::validation("backup must not contain more than " + std::to_string(kMaxBackupNotes) + " notes"));
    }
    std::unordered_set<std::string_view> seen;
    bool any_locked = false;
    bool any_body = false;
    for (const Note& note : data.notes) {
        if (auto r = check_note(note, seen); !r) return fail(std::move(r).error());
        any_locked = any_locked || note.is_locked;
        any_body = any_body || !note.body.empty();
    }

    // Locked notes stay locked under the key; without one they may only be
    // stored plainly where no vault exists to hold them.
    const crypto::SecretKey* lock_key = data_key;
    if (any_locked && !data_key) {
        auto exists = vault_exists(conn);
        if (!exists) return fail(std::move(exists).error());
        if (*exists) return fail(AppError::vault_locked());
    }
    // An empty plain body is stored as an empty blob without using the sealing key, so a backup of
    // only such notes has nothing to seal. A locked body counts even when empty, since its nonce
    // and tag still get sealed.
    if (auto r = ensure_sealing_key(conn, any_body || any_locked); !r) return fail(std::move(r).error());

    auto tx = Transaction::begin(conn);
    if (!tx) return fail(AppError(std::move(tx).error()));
    // Merge leaves a row whose id already exists untouched. Replace overwrites that row, but it
    // does not clear the table: notes absent from the backup stay in both modes.
    std::string sql = mode == ImportMode::Merge ? "INSERT OR IGNORE INTO notes" : "INSERT OR REPLACE INTO notes";
    sql +=
        " (id, title, body_enc, color, state, sort_order, created_at, updated_at, archived_at, is_locked) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
    auto insert = conn.prepare(sql);
    if (!insert) return fail(AppError(std::move(insert).error()));

    ImportResult result;
    platform::KeyHold hold;
    for (const Note& note : data.notes) {
        // A locked note arriving without a key gets here only when no vault exists; it is then
        // sealed as a plain body and stored with is_locked 0, so flag and encryption agree.
        const bool locked = note.is_locked && lock_key;
        auto sealed = locked ? crypto::encrypt_locked_body(*lock_key, note.body) : crypto::seal_plain_body(note.body);
        if (!sealed) return fail(AppError(std::move(sealed).error()));
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        insert->reset();
        if (auto r = insert->bind_all(note.id, note.title, *sealed, note.color, note.state.as_str(), note.sort_order,
                                      note.created_at, note.updated_at, note.archived_at, locked ? 1 : 0);
            !r) {
            return fail(AppError(std::move(r).error()));
        }
        if (auto r = insert->run(); !r) return fail(AppError(std::move(r).error()));
        // An ignored insert changes 0 rows and counts as skipped; a replaced row counts as
        // imported, because SQLite leaves the implied delete out of the count.
        if (conn.changes() > 0)
            ++result.imported;
        else
            ++result.skipped;
    }
    { Statement done = std::move(*insert); }
    if (auto r = tx->commit(); !r) return fail(AppError(std::move(r).error()));
    return result;
}

}  // namespace db
}  // namespace quillery
