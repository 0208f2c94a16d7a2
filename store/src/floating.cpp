/*
 * Stores the window state of floating notes, one row per note: position, size, whether it stays on
 * top and whether it is open. Functions that take a note id validate it before touching the
 * database. Closing a note clears a flag and keeps the row, so its bounds are still there when it
 * is opened again. Database errors are wrapped in AppError and returned.
 */
#include "quillery/store/floating.hpp"

#include <limits>

#include "note_rows.hpp"
#include "quillery/store/notes_write.hpp"

namespace quillery::db {

namespace {

template <class... Args>
AppResult<void> run(Connection& conn, std::string_view sql, const Args&... args) {
    // The affected row count is dropped, so an UPDATE that matches no row still counts as success.
    // Callers here can't learn from it whether the note had a row.
    auto r = conn.execute(sql, args...);
    if (!r) return fail(AppError(std::move(r).error()));
    return {};
}

DbResult<std::int32_t> column_i32(const Statement& stmt, int col) {
    auto value = stmt.column_int64(col);
    if (!value) return fail(std::move(value).error());
    // SQLite integers have 64 bits, so a plain cast could silently change the value. 2147483647
    // passes, while 2147483648 gives a conversion error naming the column.
    if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
        return fail(
            DbError{DbError::Kind::Conversion, SQLITE_MISMATCH,
                    "Integral value out of range at index " + std::to_string(col) + ": " + std::to_string(*value)});
    }
    return static_cast<std::int32_t>(*value);
}

}  // namespace

AppResult<std::optional<FloatingNoteRecord>> get_floating_note(Connection& conn, std::string_view note_id) {
    if (auto r = validate_note_id(note_id); !r) return fail(std::move(r).error());
    auto stmt =
        conn.prepare("SELECT note_id, x, y, width, height, on_top, is_open FROM floating_notes WHERE note_id = ?1");
    if (!stmt) return fail(AppError(std::move(stmt).error()));
    if (auto r = stmt->bind(1, note_id); !r) return fail(AppError(std::move(r).error()));
    auto row = stmt->step();
    if (!row) return fail(AppError(std::move(row).error()));
    // A note without a row is a normal outcome, reported as an empty optional and not as an error.
    if (!*row) return std::optional<FloatingNoteRecord>();
    FloatingNoteRecord rec;
    auto id = stmt->column_text(0);
    if (!id) return fail(AppError(std::move(id).error()));
    rec.note_id = std::move(*id);
    // The pointers follow the column order of the SELECT, columns 1 to 4. Changing either order
    // alone would swap coordinates without any error.
    std::int32_t* geometry[] = {&rec.x, &rec.y, &rec.width, &rec.height};
    for (int col = 1; col <= 4; ++col) {
        auto v = column_i32(*stmt, col);
        if (!v) return fail(AppError(std::move(v).error()));
        *geometry[col - 1] = *v;
    }
    auto on_top = stmt->column_bool(5);
    if (!on_top) return fail(AppError(std::move(on_top).error()));
    rec.on_top = *on_top;
    auto is_open = stmt->column_bool(6);
    if (!is_open) return fail(AppError(std::move(is_open).error()));
    rec.is_open = *is_open;
    return std::optional<FloatingNoteRecord>(std::move(rec));
}

AppResult<void> update_floating_bounds(Connection& conn, std::string_view note_id, std::int32_t x, std::int32_t y,
                                       std::int32_t width, std::int32_t height) {
    if (auto r = validate_note_id(note_id); !r) return r;
    // Changes an existing row only; it neither creates one nor touches the on_top and is_open
    // flags.
    return run(conn, "UPDATE floating_notes SET x = ?2, y = ?3, width = ?4, height = ?5 WHERE note_id = ?1", note_id, x,
               y, width, height);
}

AppResult<void> upsert_floating_note(Connection& conn, std::string_view note_id, std::int32_t x, std::int32_t y,
                                     std::int32_t width, std::int32_t height) {
    if (auto r = validate_note_id(note_id); !r) return r;
    // A new row starts open and on top. For an existing row the bounds are replaced and it is
    // reopened, but on_top is left out of the update so that an earlier choice survives.
    return run(conn,
               "INSERT INTO floating_notes (note_id, x, y, width, height, on_top, is_open) "
               "VALUES (?1, ?2, ?3, ?4, ?5, 1, 1) "
               "ON CONFLICT(note_id) DO UPDATE SET x = excluded.x, y = excluded.y, width = excluded.width, "
               "height = excluded.height, is_open = 1",
               note_id, x, y, width, height);
}

AppResult<void> close_floating_note(Connection& conn, std::string_view note_id) {
    if (auto r = validate_note_id(note_id); !r) return r;
    return run(conn, "UPDATE floating_notes SET is_open = 0 WHERE note_id = ?1", note_id);
}

AppResult<void> set_floating_on_top(Connection& conn, std::string_view note_id, bool on_top) {
    if (auto r = validate_note_id(note_id); !r) return r;
    return run(conn, "UPDATE floating_notes SET on_top = ?2 WHERE note_id = ?1", note_id, on_top ? 1 : 0);
}

AppResult<std::vector<std::string>> list_open_floating_notes(Connection& conn) {
    // The join leaves out rows whose note no longer exists or is not active, even if they are
    // still flagged open. Ordering by rowid gives a stable order that later updates to a row don't
    // disturb.
    auto stmt = conn.prepare(
        "SELECT f.note_id FROM floating_notes f INNER JOIN notes n ON n.id = f.note_id "
        "WHERE f.is_open = 1 AND n.state = 'active' ORDER BY f.rowid");
    if (!stmt) return fail(AppError(std::move(stmt).error()));
    std::vector<std::string> ids;
    auto read = detail::each_row(*stmt, [&]() -> AppResult<void> {
        auto id = stmt->column_text(0);
        if (!id) return fail(AppError(std::move(id).error()));
        ids.push_back(std::move(*id));
        return {};
    });
    if (!read) return fail(std::move(read).error());
    return ids;
}

AppResult<void> close_all_floating_notes(Connection& conn) {
    // The WHERE clause keeps rows that are already closed from being rewritten.
    return run(conn, "UPDATE floating_notes SET is_open = 0 WHERE is_open = 1");
}

}  // namespace quillery::db
