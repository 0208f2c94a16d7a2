#pragma once
// A small RAII wrapper over the SQLite C API.
//
// - Statements are prepared per call and finalised when they go out of scope.
// - An empty blob stays apart from NULL: bind_blob() of no bytes binds a
//   zero-length blob, and column_blob() reads the column type first, giving
//   none for NULL and an empty vector for an empty blob.
// - Transaction starts with "BEGIN DEFERRED", commit() ends it with "COMMIT";
//   if it is dropped unfinished it issues "ROLLBACK" only while a transaction
//   is still open, and ignores a failing rollback.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillery/platform/result.hpp"

namespace quillery::db {

// The database layer's error: SQLite's own failures with their code and
// message, and the wrapper's failures to convert a column.
struct DbError {
    enum class Kind {
        Sqlite,             // a failed SQLite call; `code` is the extended result code
        InvalidPath,        // a path SQLite cannot take (it contains NUL)
        InvalidColumnType,  // the column holds another type than asked for
        Conversion,         // the column's value cannot be converted (bad UTF-8, unknown text)
        NoRows,             // a query that must give a row gave none
    };
    Kind kind = Kind::Sqlite;
    int code = SQLITE_ERROR;
    std::string message;

    std::string to_string() const { return message; }
    std::string debug() const;

    static DbError sqlite(int code, std::string message) { return {Kind::Sqlite, code, std::move(message)}; }
    static DbError conversion(std::string message) { return {Kind::Conversion, SQLITE_MISMATCH, std::move(message)}; }
};

template <class T>
using DbResult = Result<T, DbError>;

using Bytes = std::vector<std::uint8_t>;

class Statement;

class Connection {
public:
    // Flags as for sqlite3_open_v2.
    static DbResult<Connection> open(const std::filesystem::path& path, int flags);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* handle() const { return db_; }

    // Runs statements separated by ";" in order, stopping at the first failure.
    DbResult<void> execute_batch(const std::string& sql);
    DbResult<Statement> prepare(std::string_view sql);
    // Prepares, binds the parameters ?1, ?2, … in order, runs to completion and
    // gives the number of rows changed.
    template <class... Args>
    DbResult<std::int64_t> execute(std::string_view sql, const Args&... args);

    bool in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
    std::int64_t changes() const { return sqlite3_changes64(db_); }
    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

    // The error SQLite reports for `rc` on this connection.
    DbError error(int rc) const;

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// A blob parameter; keeps empty apart from NULL.
struct Blob {
    std::span<const std::uint8_t> bytes;
};

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    DbResult<void> bind(int index, std::int64_t value);
    DbResult<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    DbResult<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    DbResult<void> bind(int index, double value);
    DbResult<void> bind(int index, std::string_view text);
    DbResult<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    DbResult<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    DbResult<void> bind(int index, Blob blob);
    DbResult<void> bind(int index, const Bytes& bytes) { return bind(index, Blob{bytes}); }
    DbResult<void> bind(int index, std::nullptr_t);
    template <class T>
    DbResult<void> bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, nullptr);
        return bind(index, *value);
    }
    // Binds ?1, ?2, … in order.
    template <class... Args>
    DbResult<void> bind_all(const Args&... args) {
        int index = 0;
        DbResult<void> result;
        ((result.ok() ? (void)(result = bind(++index, args)) : (void)0), ...);
        (void)index;
        return result;
    }

    // Steps once: true when a row is ready, false when done.
    DbResult<bool> step();
    // Steps to completion, ignoring rows.
    DbResult<void> run();
    void reset();

    int column_count() const { return sqlite3_column_count(stmt_); }
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
    std::string column_name(int col) const;

    DbResult<std::int64_t> column_int64(int col) const;                        // INTEGER only
    DbResult<bool> column_bool(int col) const;                                 // INTEGER only, non-zero is true
    DbResult<std::string> column_text(int col) const;                          // TEXT only, valid UTF-8
    DbResult<std::optional<std::string>> column_optional_text(int col) const;  // TEXT or NULL
    DbResult<std::optional<Bytes>> column_blob(int col) const;                 // BLOB (maybe empty) or NULL
    // The raw bytes of a TEXT or BLOB column, for readers that decode themselves.
    std::string_view column_raw(int col) const;

    // "Invalid column type Text at index: 0, name: value"
    DbError invalid_column_type(int col) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    DbResult<void> check_bind(int rc) const;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class Transaction {
public:
    static DbResult<Transaction> begin(Connection& conn);
    Transaction(Transaction&& other) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    DbResult<void> commit();

private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}
    Connection* conn_;
    bool finished_ = false;
};

template <class... Args>
DbResult<std::int64_t> Connection::execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return fail(std::move(stmt).error());
    if (auto r = stmt->bind_all(args...); !r) return fail(std::move(r).error());
    if (auto r = stmt->run(); !r) return fail(std::move(r).error());
    return changes();
}

}  // namespace quillery::db
