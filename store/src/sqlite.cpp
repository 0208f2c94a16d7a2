/*
 * Wraps the SQLite C API in owning, move-only style handles whose failures come back as DbError
 * values. A Connection opens the database and prepares Statements; a Statement is bound, stepped
 * and then read column by column, with strict type checks instead of SQLite's silent conversions.
 * A Transaction borrows its Connection by pointer and rolls back on destruction unless it was
 * committed, so the Connection must stay in place for as long as the Transaction lives.
 */
#include "quillery/store/sqlite.hpp"

#include <cstring>

#include "quillery/store/unicode.hpp"
#include "whole_file.hpp"

namespace quillery::db {

// ---- Connection -------------------------------------------------------------

DbResult<Connection> Connection::open(const std::filesystem::path& path, int flags) {
    const std::string& native = path.native();
    // c_str() would end at the first NUL, so a path such as "a\0b" would open the file "a".
    if (native.find('\0') != std::string::npos) {
        return fail(DbError{DbError::Kind::InvalidPath, SQLITE_MISUSE,
                            "Could not convert the path to a C string: it contains a NUL character"});
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(native.c_str(), &raw, flags, detail::whole_file_vfs_name());
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message belongs to that
        // handle, so it is copied into the error before the handle is closed; with no handle, the
        // text comes from rc alone.
        DbError error =
            DbError::sqlite(raw ? sqlite3_extended_errcode(raw) : rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        sqlite3_close_v2(raw);
        return fail(std::move(error));
    }
    sqlite3_extended_result_codes(raw, 1);
    return Connection(raw);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // With statements still unfinalized, sqlite3_close_v2 defers the real close until the last
        // of them is finalized.
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    if (db_) sqlite3_close_v2(db_);
}

DbError Connection::error(int rc) const {
    // The handle's own message is more specific, but a call can fail without recording an error
    // there; then rc supplies the text.
    if (db_ && sqlite3_errcode(db_) != SQLITE_OK)
        return DbError::sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
    return DbError::sqlite(rc, sqlite3_errstr(rc));
}

DbResult<void> Connection::execute_batch(const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // SQLite allocates message, so it must be freed here, and only after the error has been
        // built from it.
        DbError error = DbError::sqlite(sqlite3_extended_errcode(db_), message ? message : sqlite3_errstr(rc));
        sqlite3_free(message);
        return fail(std::move(error));
    }
    return {};
}

DbResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Passing the length means sql need not end in NUL. Only the first statement is compiled: with
    // "A; B", B is ignored, so scripts belong in execute_batch.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(error(rc));
    }
    return Statement(db_, stmt);
}

// ---- Statement --------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // Finalizing a null statement does nothing, so a moved-from Statement needs no special
        // case here or in the destructor.
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

DbResult<void> Statement::check_bind(int rc) const {
    if (rc == SQLITE_OK) return {};
    return fail(DbError::sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)));
}

DbResult<void> Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

DbResult<void> Statement::bind(int index, double value) { return check_bind(sqlite3_bind_double(stmt_, index, value)); }

DbResult<void> Statement::bind(int index, std::string_view text) {
    // An empty view may carry a null pointer, which SQLite would bind as NULL rather than as an
    // empty string. SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer need not
    // outlive the call.
    static const char kEmpty[] = "";
    return check_bind(sqlite3_bind_text64(stmt_, index, text.empty() ? kEmpty : text.data(), text.size(),
                                          SQLITE_TRANSIENT, SQLITE_UTF8));
}

DbResult<void> Statement::bind(int index, Blob blob) {
    // A zero-length blob, not NULL.
    if (blob.bytes.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_, index, 0));
    return check_bind(sqlite3_bind_blob64(stmt_, index, blob.bytes.data(), blob.bytes.size(), SQLITE_TRANSIENT));
}

DbResult<void> Statement::bind(int index, std::nullptr_t) { return check_bind(sqlite3_bind_null(stmt_, index)); }

// True means a row is ready to read, false that the statement has finished.
DbResult<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(DbError::sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)));
}

// Steps to the end and drops any rows on the way.
DbResult<void> Statement::run() {
    while (true) {
        auto r = step();
        if (!r) return fail(std::move(r).error());
        if (!*r) return {};
    }
}

void Statement::reset() {
    // sqlite3_reset repeats the error of the last step, which step() has already returned, so its
    // result is ignored. Clearing the bindings turns parameters that are not bound again into
    // NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::column_name(int col) const {
    const char* name = sqlite3_column_name(stmt_, col);
    // Building a std::string from a null pointer is undefined, hence the empty fallback.
    return name ? name : "";
}

namespace {
const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}
}  // namespace

DbError Statement::invalid_column_type(int col) const {
    return DbError{DbError::Kind::InvalidColumnType, SQLITE_MISMATCH,
                   std::string("Invalid column type ") + type_name(column_type(col)) +
                       " at index: " + std::to_string(col) + ", name: " + column_name(col)};
}

DbResult<std::int64_t> Statement::column_int64(int col) const {
    // SQLite would turn the text "5" into 5 and NULL into 0; here both are errors.
    if (column_type(col) != SQLITE_INTEGER) return fail(invalid_column_type(col));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

DbResult<bool> Statement::column_bool(int col) const {
    auto v = column_int64(col);
    if (!v) return fail(std::move(v).error());
    return *v != 0;
}

std::string_view Statement::column_raw(int col) const {
    // The pointer is fetched before the size because sqlite3_column_text may convert the value and
    // change its byte count. The view stays valid only until the statement is stepped, reset or
    // finalized, so callers copy it.
    const void* data = column_type(col) == SQLITE_BLOB ? sqlite3_column_blob(stmt_, col)
                                                       : static_cast<const void*>(sqlite3_column_text(stmt_, col));
    int size = sqlite3_column_bytes(stmt_, col);
    if (!data || size <= 0) return {};
    return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

DbResult<std::string> Statement::column_text(int col) const {
    if (column_type(col) != SQLITE_TEXT) return fail(invalid_column_type(col));
    std::string_view raw = column_raw(col);
    // SQLite does not check the encoding of stored text, so bad UTF-8 is caught here.
    if (auto bad = unicode::validate_utf8(raw)) return fail(DbError::conversion(bad->to_string()));
    return std::string(raw);
}

DbResult<std::optional<std::string>> Statement::column_optional_text(int col) const {
    if (column_type(col) == SQLITE_NULL) return std::optional<std::string>();
    auto text = column_text(col);
    if (!text) return fail(std::move(text).error());
    return std::optional<std::string>(std::move(*text));
}

DbResult<std::optional<Bytes>> Statement::column_blob(int col) const {
    int type = column_type(col);
    // NULL gives no value, while a zero-length blob gives an empty Bytes, matching how bind keeps
    // the two apart.
    if (type == SQLITE_NULL) return std::optional<Bytes>();
    if (type != SQLITE_BLOB) return fail(invalid_column_type(col));
    std::string_view raw = column_raw(col);
    return std::optional<Bytes>(Bytes(raw.begin(), raw.end()));
}

// ---- Transaction ------------------------------------------------------------

DbResult<Transaction> Transaction::begin(Connection& conn) {
    // A deferred transaction takes no lock until its first read or write, so a busy error can
    // surface at a later statement.
    if (auto r = conn.execute_batch("BEGIN DEFERRED"); !r) return fail(std::move(r).error());
    return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(other.conn_), finished_(std::exchange(other.finished_, true)) {}

DbResult<void> Transaction::commit() {
    auto r = conn_->execute_batch("COMMIT");
    // A failed COMMIT leaves finished_ false, so the destructor still rolls back.
    if (r) finished_ = true;
    return r;
}

Transaction::~Transaction() {
    if (finished_) return;
    // Roll back only while a transaction is open; a failing rollback is ignored.
    if (conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
}

}  // namespace quillery::db
