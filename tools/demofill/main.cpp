// demofill: fills a development database with demonstration notes through the
// note store, reads every note back with its body opened, and reports counts,
// timings and file sizes.
//
//   demofill                 add the demonstration notes to what is there
//   demofill --clear         empty the notes table first
//   demofill --stats-only    only report (wins over --clear)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "demo_notes.hpp"
#include "quillery/store/crypto.hpp"
#include "quillery/store/database.hpp"
#include "quillery/store/errors.hpp"
#include "quillery/store/notes_read.hpp"
#include "quillery/store/sealing_key.hpp"
#include "quillery/store/time.hpp"
#include "quillery/store/uuid.hpp"

namespace quillery::demofill {
namespace {

using Clock = std::chrono::steady_clock;

// The numbers ?1 to ?9 follow the column list, and bind_all in insert_demo_notes passes its
// arguments in the same order, so a new column has to be added in all three places. Columns of the
// table that are not named here take their defaults.
constexpr std::string_view kInsertNoteSql =
    "INSERT INTO notes (id, title, body_enc, color, state, sort_order, created_at, updated_at, archived_at)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

struct Options {
    bool clear = false;
    bool stats_only = false;
};

// Every argument, the program name too, is matched exactly; others are ignored.
Options read_options(int argc, char** argv) {
    Options options;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--clear") options.clear = true;
        if (arg == "--stats-only") options.stats_only = true;
    }
    return options;
}

std::string two_decimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Converts to seconds as a double before scaling, so fractions of a millisecond survive:
// 12,345,000 ns gives 12.345. The steady clock keeps changes of the system time out of the
// measurement.
double elapsed_ms(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count() * 1000.0;
}

std::string rule(char c) { return std::string(60, c); }

// KB means 1024 bytes here, so 1536 bytes are shown as 1.50 KB.
void print_file_size(std::string_view label, const std::filesystem::path& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return;  // an unreadable size is simply left out
    std::cout << label << size << " bytes (" << two_decimals(static_cast<double>(size) / 1024.0) << " KB)\n";
}

// Expects a query whose first column is an integer and reads only its first row. COUNT(*) gives a
// row even for an empty table, so the NoRows error can arise only with another kind of query.
AppResult<std::int64_t> count_notes(db::Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(AppError(std::move(stmt).error()));
    auto row = stmt->step();
    if (!row) return fail(AppError(std::move(row).error()));
    if (!*row) return fail(AppError(db::DbError{db::DbError::Kind::NoRows, SQLITE_DONE, "Query returned no rows"}));
    auto count = stmt->column_int64(0);
    if (!count) return fail(AppError(std::move(count).error()));
    return *count;
}

// Removes every note, not just demonstration notes. This happens before insert_demo_notes opens
// its transaction, so a later failure there does not bring the deleted notes back.
AppResult<void> clear_notes(db::Connection& conn) {
    if (auto r = conn.execute("DELETE FROM notes"); !r) return fail(AppError(std::move(r).error()));
    return {};
}

AppResult<db::Statement> prepare_insert_note(db::Connection& conn) {
    auto stmt = conn.prepare(kInsertNoteSql);
    if (!stmt) return fail(AppError(std::move(stmt).error()));
    return std::move(*stmt);
}

// Inserts every demonstration note in one transaction; a failure leaves none
// of them stored (the transaction rolls back when it is dropped unfinished).
AppResult<void> insert_demo_notes(db::Connection& conn, timefmt::TimePoint now) {
    using std::chrono::days;
    using std::chrono::hours;

    // Declared before the statement on purpose: locals are destroyed in reverse order, so on an
    // early return the statement goes first and the rollback follows.
    auto tx = db::Transaction::begin(conn);
    if (!tx) return fail(AppError(std::move(tx).error()));
    auto insert = prepare_insert_note(conn);
    if (!insert) return fail(std::move(insert).error());

    // Each state has its own numbering, so active notes get 0 to 39 and archived ones 0 to 9. Both
    // start at 0 on every run; without --clear, a second run adds notes with the same sort orders
    // under new ids.
    std::int32_t next_active = 0;
    std::int32_t next_archived = 0;
    for (const DemoNote& note : demo_notes()) {
        const std::string id = uuid::new_v4();
        auto sealed =
            crypto::dpapi_protect({reinterpret_cast<const std::uint8_t*>(note.body.data()), note.body.size()});
        if (!sealed) return fail(AppError(std::move(sealed).error()));

        const bool archived = note.state == NoteState::Archived;
        const std::string created_at = timefmt::format_rfc3339(now - days(note.age_days));
        // Four hours per day of age keeps the update between creation and now: 45 days give 180
        // hours, or 7.5 days. With age 0 all three times coincide.
        const std::string updated_at = timefmt::format_rfc3339(now - hours(4 * note.age_days));
        std::optional<std::string> archived_at;
        if (archived) archived_at = timefmt::format_rfc3339(now - days(note.age_days / 2));
        const std::int32_t sort_order = archived ? next_archived++ : next_active++;

        // SQLite rejects new bindings on a statement that has been stepped and not reset, so this
        // has to come before bind_all from the second note on. On the first pass it changes
        // nothing.
        insert->reset();
        auto bound = insert->bind_all(id, note.title, db::Blob{*sealed}, note.color, note.state.as_str(),
                                      static_cast<std::int64_t>(sort_order), created_at, updated_at, archived_at);
        if (!bound) return fail(AppError(std::move(bound).error()));
        if (auto r = insert->run(); !r) return fail(AppError(std::move(r).error()));
    }

    if (auto r = tx->commit(); !r) return fail(AppError(std::move(r).error()));
    return {};
}

AppResult<void> verify_and_benchmark(db::Connection& conn) {
    const auto start = Clock::now();
    auto notes = db::list_notes(conn, std::nullopt, nullptr);
    // Taken before the error check and the printing, so that only the listing is timed.
    const double retrieval_ms = elapsed_ms(start);
    if (!notes) return fail(std::move(notes).error());

    // Counts whatever the listing returned, so a note in some further state would show up in the
    // total but in neither group below.
    const std::size_t total = notes->size();
    std::size_t active = 0;
    std::size_t archived = 0;
    for (const Note& note : *notes) {
        if (note.state == NoteState::Active) ++active;
        if (note.state == NoteState::Archived) ++archived;
    }

    std::cout << "Total notes in DB: " << total << '\n';
    std::cout << "  - Active notes: " << active << '\n';
    std::cout << "  - Archived notes: " << archived << '\n';
    std::cout << "Retrieved & DPAPI-decrypted " << total << " notes in: " << two_decimals(retrieval_ms) << " ms\n";
    // An empty table would otherwise mean a division by zero. With 50 notes in 12.5 ms the average
    // is 0.25 ms.
    if (total > 0) {
        std::cout << "Average retrieval + DPAPI decryption latency: "
                  << two_decimals(retrieval_ms / static_cast<double>(total)) << " ms/note\n";
    }

    std::filesystem::path path = db::database_path();
    print_file_size("Database file size: ", path);
    // SQLite names the log after the database file with "-wal" appended, so a name ending in ".db"
    // becomes one ending in ".db-wal"; a database with another extension would need a different
    // step. The size is read while the connection is open, because SQLite normally removes the log
    // when the last one closes.
    path.replace_extension("db-wal");
    print_file_size("WAL file size: ", path);
    return {};
}

AppResult<void> run(const Options& options) {
    const std::filesystem::path path = db::database_path();
    std::cout << rule('=') << '\n';
    std::cout << "Quillery Local Database Seeder & Performance Benchmark\n";
    std::cout << "Database: " << path.string() << '\n';
    std::cout << rule('=') << '\n';

    auto conn = db::open_connection(path);
    if (!conn) return fail(AppError(std::move(conn).error()));

    auto active = count_notes(*conn, "SELECT COUNT(*) FROM notes WHERE state = 'active'");
    if (!active) return fail(std::move(active).error());
    auto archived = count_notes(*conn, "SELECT COUNT(*) FROM notes WHERE state = 'archived'");
    if (!archived) return fail(std::move(archived).error());
    std::cout << "Current DB Status: " << *active << " active, " << *archived << " archived, " << (*active + *archived)
              << " total notes\n";

    // Checked before anything is cleared or written: a lost key file is
    // reported, never replaced by a new key.
    if (auto r = db::ensure_sealing_key(*conn, !options.stats_only); !r) return r;
    // Returning here, ahead of the clearing, is what makes --stats-only win when both flags are
    // given.
    if (options.stats_only) return verify_and_benchmark(*conn);

    if (options.clear) {
        std::cout << "\nClearing existing notes as requested (--clear)...\n";
        if (auto r = clear_notes(*conn); !r) return r;
        std::cout << "Cleared existing notes.\n";
    }

    const std::size_t count = demo_notes().size();
    std::cout << "\nPreparing to insert " << count << " demo notes...\n";

    const auto start = Clock::now();
    // One wall-clock time serves the whole batch, so the ages of the notes stay exact relative to
    // each other however long the insertion takes.
    const timefmt::TimePoint now = std::chrono::system_clock::now();
    if (auto r = insert_demo_notes(*conn, now); !r) return r;
    const double insert_ms = elapsed_ms(start);
    std::cout << "Successfully inserted and encrypted " << count << " notes in " << two_decimals(insert_ms)
              << " ms (avg " << two_decimals(insert_ms / static_cast<double>(count)) << " ms/note)\n";

    std::cout << '\n' << rule('-') << '\n';
    std::cout << "Verifying Decryption & Benchmarking Database Retrieval\n";
    std::cout << rule('-') << '\n';
    if (auto r = verify_and_benchmark(*conn); !r) return r;

    std::cout << "\nDone! Local dev database is now populated with demo notes.\n";
    return {};
}

}  // namespace
}  // namespace quillery::demofill

int main(int argc, char** argv) {
    using namespace quillery;
    auto result = demofill::run(demofill::read_options(argc, argv));
    // Pushes the buffered report out first, so that an error on the other stream appears after the
    // steps that led to it.
    std::cout.flush();
    if (!result) {
        std::cerr << "Error: " << app_error_debug(result.error()) << '\n';
        return 1;
    }
    return 0;
}
