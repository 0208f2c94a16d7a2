// Timings of the note store over 1,000, 10,000 and 50,000 notes of about
// 1 KiB each, a few of them locked. Run a release build:
//   build/bench/store_bench --benchmark_repetitions=5
// Everything lives in a temporary folder (database and sealing key alike).
//
// Targets at 10,000 notes (medians): listing 20 ms or less (BM_List: listings
// in a row; BM_ListCold, shown beside it, lists after the store has given back
// its cached pages, as the program does; BM_ListImportedCold and
// BM_ListImportedIdle list a store filled by imports of the markup people
// write, as the program's listings find it), search 25 ms or less for ASCII text
// and 35 ms or less with non-ASCII text in every body;
// the time per note ("per_note") stays flat up to 50,000 notes, and creating
// a note in a store of 50,000 costs within 2x of one in a store of 1,000.
// BM_Floor reads every column of every row through SQLite and nothing else:
// the part of a listing that no change to the store can remove, measured in
// the same run for comparison.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <cstdio>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "quillery/store/backup.hpp"
#include "quillery/store/database.hpp"
#include "quillery/store/notes_read.hpp"
#include "quillery/store/notes_write.hpp"
#include "quillery/store/secret_key.hpp"

namespace {

using namespace quillery;

constexpr int kLockedEvery = 100;

std::filesystem::path scratch_root() {
    static const std::filesystem::path root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillery-bench-XXXXXX").string();
        std::filesystem::path p = ::mkdtemp(pattern.data());
        ::setenv("XDG_CONFIG_HOME", (p / "config").c_str(), 1);
        ::setenv("QUILLERY_DATA_DIR", (p / "data").c_str(), 1);
        return p;
    }();
    return root;
}

// About `size` bytes of rich-text body with a little variety per note.
std::string body_text(int i, std::size_t size) {
    std::string body = "<p>Note " + std::to_string(i) + ": ";
    static const char* words[] = {"meeting", "Groceries", "plan", "ideas", "Review", "draft", "call", "budget"};
    for (int w = 0; body.size() < size - 4; ++w) {
        body += words[(i + w) % 8];
        body += ' ';
    }
    return body + "</p>";
}

struct Store {
    db::Connection conn;
    crypto::SecretKey key;
};

crypto::SecretKey bench_key() {
    std::array<std::uint8_t, 32> bytes;
    bytes.fill(0x5A);
    return crypto::SecretKey(bytes);
}

std::unique_ptr<Store> make_store(int notes, std::size_t body_size, const std::string& name,
                                  std::string (*body_of)(int, std::size_t) = body_text) {
    auto path = scratch_root() / name;
    std::filesystem::create_directories(path);
    auto conn = db::open_connection(path / "quillery.db");
    if (!conn) std::abort();
    auto store = std::make_unique<Store>(Store{std::move(*conn), bench_key()});
    if (!store->conn.execute_batch("BEGIN").ok()) std::abort();
    for (int i = 0; i < notes; ++i) {
        auto n = db::create_note(store->conn, {"Title " + std::to_string(i), body_of(i, body_size),
                                               std::string(kNoteColors[i % kNoteColors.size()])});
        if (!n) std::abort();
        if (i % kLockedEvery == 0 && !db::toggle_note_lock(store->conn, n->id, store->key)) std::abort();
    }
    if (!store->conn.execute_batch("COMMIT").ok()) std::abort();
    return store;
}

// The same with a little non-ASCII text in every body.
std::string accented_body_text(int i, std::size_t size) {
    std::string body = body_text(i, size - 24);
    return body.insert(3,
                       "Caf\xC3\xA9 cr\xC3\xA8"
                       "me \xC3\x9C"
                       "ber ");
}

// One filled store per size and kind, shared by the read benchmarks.
Store& store_of(int notes, bool accented = false) {
    static std::map<std::pair<int, bool>, std::unique_ptr<Store>> stores;
    auto& slot = stores[{notes, accented}];
    if (!slot) {
        slot = make_store(notes, 1024, (accented ? "accented-" : "read-") + std::to_string(notes),
                          accented ? accented_body_text : body_text);
    }
    return *slot;
}

void per_note(benchmark::State& state, int notes) {
    state.counters["per_note"] =
        benchmark::Counter(notes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Floor(benchmark::State& state) {
    Store& s = store_of(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto stmt = s.conn.prepare(
            "SELECT id, title, body_enc, color, state, sort_order, created_at, updated_at, archived_at, is_locked "
            "FROM notes");
        if (!stmt) state.SkipWithError("prepare failed");
        while (*stmt->step()) {
            for (int c = 0; c < 10; ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt->handle(), c));
        }
    }
    benchmark::DoNotOptimize(bytes);
    per_note(state, static_cast<int>(state.range(0)));
}

void BM_List(benchmark::State& state) {
    Store& s = store_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto notes = db::list_notes(s.conn, std::nullopt, &s.key);
        if (!notes) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(notes);
    }
    per_note(state, static_cast<int>(state.range(0)));
}

// A listing as the program makes it: the program gives back what the store
// keeps between listings once each reply is made.
void BM_ListCold(benchmark::State& state) {
    Store& s = store_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        db::release_listing_memory(s.conn);
        state.ResumeTiming();
        auto notes = db::list_notes(s.conn, std::nullopt, &s.key);
        if (!notes) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(notes);
    }
    per_note(state, static_cast<int>(state.range(0)));
}

// About 1.1 KiB of the markup people write, as the program's own fill makes it.
std::string markup_body(int i) {
    static const char* words[] = {"budget", "meeting", "groceries", "travel", "ideas",
                                  "recipe", "books",   "garden",    "code",   "call"};
    auto w = [&](int k) { return std::string(words[(i + k) % 10]); };
    const std::string n = std::to_string(i);
    return "<div>Notes about " + w(1) + " and " + w(2) + " number " + n +
           ", written down before the week ran away with it.</div>"
           "<div class=\"quillo-task-item\"><input class=\"quillo-task-checkbox\" type=\"checkbox\">"
           "<span class=\"quillo-task-text\">Follow up on " +
           w(4) + " #" + w(5) + "</span></div><ul><li>first " + w(6) +
           " to sort out with the team</li><li>second " + w(7) + ", once the numbers are in</li><li>ask about " +
           w(8) + " on Friday</li></ul><div>See <a href=\"https://example.com/" + w(3) + "/" + n +
           "\" target=\"_blank\" rel=\"noopener noreferrer\">example.com/" + w(3) + "/" + n +
           "</a> for the details.</div><div>We talked about the roadmap, the " + w(9) +
           " and who owns which part of it; the open questions go to the next meeting.</div><div>Remember: <b>" +
           w(0) + "</b> before <i>" + w(2) + "</i>, and keep the receipts for " + w(1) +
           " in the blue folder.</div><div>Things to bring: the charger, two pens, the printed agenda for " + w(3) +
           " and the notes from last time, so nothing has to be looked up twice.</div><div>Line " + n +
           " ends here with a few more words so that the note reads like one.</div>";
}

// A store filled the way people move their notes in: backups of at most
// 4,000 notes imported over it, every fifth note archived.
Store& imported_store_of(int notes) {
    static std::map<int, std::unique_ptr<Store>> stores;
    auto& slot = stores[notes];
    if (slot) return *slot;
    slot = make_store(0, 0, "imported-" + std::to_string(notes));
    constexpr int kPerBackup = 4000;
    for (int first = 0; first < notes; first += kPerBackup) {
        ExportData data{std::string(kBackupVersion), "2026-01-01T00:00:00+00:00", {}};
        for (int i = first; i < std::min(notes, first + kPerBackup); ++i) {
            char id[40];
            std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i + 1);
            char at[40];
            std::snprintf(at, sizeof at, "2025-%02d-%02dT%02d:%02d:00+00:00", 12 - i / 40000 % 12,
                          28 - i / 1440 % 28, 23 - i / 60 % 24, 59 - i % 60);
            const bool archived = i % 5 == 4;
            Note note;
            note.id = id;
            note.title = "note " + std::to_string(i + 1);
            note.body = markup_body(i + 1);
            note.color = std::string(kNoteColors[i % kNoteColors.size()]);
            note.state = archived ? NoteState::Archived : NoteState::Active;
            note.created_at = note.updated_at = at;
            if (archived) note.archived_at = at;
            data.notes.push_back(std::move(note));
        }
        auto r = db::import_notes(slot->conn, write_export_data(data), ImportMode::Replace, &slot->key);
        if (!r) std::abort();
    }
    return *slot;
}

// Listings as the program makes them of a store filled by imports: the store
// gives back what it keeps once each reply is made (Cold), and after a pause
// the program gives the heap's free pages back to the system too (Idle), so
// that everything the listing needs is faulted in afresh.
void list_imported(benchmark::State& state, bool trim) {
    Store& s = imported_store_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        db::release_listing_memory(s.conn);
        if (trim) (void)::malloc_trim(0);
        state.ResumeTiming();
        auto notes = db::list_notes(s.conn, std::nullopt, &s.key);
        if (!notes) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(notes);
    }
    per_note(state, static_cast<int>(state.range(0)));
}
void BM_ListImportedCold(benchmark::State& state) { list_imported(state, false); }
void BM_ListImportedIdle(benchmark::State& state) { list_imported(state, true); }

void BM_Search(benchmark::State& state) {
    Store& s = store_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto found = db::search_notes(s.conn, "  BUDGET review ", &s.key);
        if (!found) state.SkipWithError("search failed");
        benchmark::DoNotOptimize(found);
    }
    per_note(state, static_cast<int>(state.range(0)));
}

void BM_SearchNonAscii(benchmark::State& state) {
    Store& s = store_of(static_cast<int>(state.range(0)), true);
    for (auto _ : state) {
        auto found = db::search_notes(s.conn, "  BUDGET review ", &s.key);
        if (!found) state.SkipWithError("search failed");
        benchmark::DoNotOptimize(found);
    }
    per_note(state, static_cast<int>(state.range(0)));
}

void BM_Export(benchmark::State& state) {
    Store& s = store_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto text = db::export_notes(s.conn, &s.key);
        if (!text) state.SkipWithError("export failed");
        benchmark::DoNotOptimize(text);
    }
}

void BM_Create(benchmark::State& state) {
    Store& s = store_of(static_cast<int>(state.range(0)));
    const std::string body = body_text(1, 1024);
    std::vector<std::string> made;
    for (auto _ : state) {
        auto n = db::create_note(s.conn, {std::string("Bench"), body, std::nullopt});
        if (!n)
            state.SkipWithError("create failed");
        else
            made.push_back(n->id);
    }
    // Keep the shared store at its size.
    for (const auto& id : made) (void)db::delete_note(s.conn, id);
}

void BM_Update(benchmark::State& state) {
    Store& s = store_of(static_cast<int>(state.range(0)));
    auto notes = db::list_notes(s.conn, std::nullopt, &s.key);
    std::size_t i = 0;
    for (auto _ : state) {
        const Note& n = (*notes)[i++ % notes->size()];
        auto u = db::update_note(s.conn, {n.id, std::nullopt, n.body + " ", std::nullopt}, &s.key);
        if (!u) state.SkipWithError("update failed");
    }
}

// A 10,000-note backup of 1 KiB bodies would pass the 10 MiB limit, so the
// import bodies are 600 bytes.
void BM_Import(benchmark::State& state) {
    const int notes = static_cast<int>(state.range(0));
    static std::map<int, std::string> texts;
    std::string& text = texts[notes];
    if (text.empty()) {
        auto source = make_store(notes, 600, "import-source-" + std::to_string(notes));
        text = *db::export_notes(source->conn, &source->key);
    }
    auto target = make_store(0, 0, "import-target-" + std::to_string(notes));
    for (auto _ : state) {
        auto r = db::import_notes(target->conn, text, ImportMode::Replace, &target->key);
        if (!r) state.SkipWithError(r.error().to_string().c_str());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}

#define QUILLERY_BENCH_SIZES(fn) BENCHMARK(fn)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()
#define QUILLERY_BENCH_LARGE(fn) QUILLERY_BENCH_SIZES(fn)->Arg(50000)

QUILLERY_BENCH_LARGE(BM_Create);
QUILLERY_BENCH_SIZES(BM_Update);
QUILLERY_BENCH_LARGE(BM_Floor);
QUILLERY_BENCH_LARGE(BM_List);
QUILLERY_BENCH_LARGE(BM_ListCold);
QUILLERY_BENCH_SIZES(BM_ListImportedCold);
QUILLERY_BENCH_SIZES(BM_ListImportedIdle);
QUILLERY_BENCH_LARGE(BM_Search);
QUILLERY_BENCH_LARGE(BM_SearchNonAscii);
QUILLERY_BENCH_SIZES(BM_Export);
QUILLERY_BENCH_SIZES(BM_Import);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(scratch_root(), ignored);
    return 0;
}
