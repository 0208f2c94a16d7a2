// The command layer's own cost, each figure beside its floor measured in the
// same run:
//   unlock_vault through the dispatcher  vs  one bare Argon2id derivation
//   get_active_notes through the dispatcher (JSON for the bridge included)
//                                         vs  the store's listing alone
// at 10,000 notes. Run a release build:
//   build/bench/commands_bench --benchmark_repetitions=5
// The ratios at the end compare the best repetition of each pair.
// Everything lives in a temporary folder (database and sealing key alike).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "quillery/commands/dispatcher.hpp"
#include "quillery/commands/vault.hpp"
#include "quillery/host/memory_host.hpp"
#include "quillery/store/crypto.hpp"
#include "quillery/store/database.hpp"
#include "quillery/store/notes_read.hpp"
#include "quillery/store/notes_write.hpp"

namespace {

using namespace quillery;

// Both the fill of the notes database and the least a listing must return to count as valid. The
// label printed in main spells the figure out by hand, so the two change together.
constexpr int kNotes = 10000;
// Spliced unescaped into the JSON of the unlock benchmark, so it must hold no quote or backslash.
constexpr const char* kPin = "2580";

// The first call makes the folder and points the environment at it; later calls return the same
// path. Program calls it before opening its database, so the settings are in place by then.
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

// Turns the callback-style reply into a blocking call. It serves one call only: a promise takes
// one value and gives out one future, and a second use of either throws.
class WaitingReply : public host::Reply {
public:
    void resolve(const std::string& json) override { done_.set_value({true, json}); }
    void reject(const std::string& json) override { done_.set_value({false, json}); }
    commands::Outcome wait() { return done_.get_future().get(); }

private:
    std::promise<commands::Outcome> done_;
};

// Blocks until the command has answered, so a timing includes any hand-over between threads. An
// answer given before wait() is kept in the promise, not lost.
commands::Outcome invoke(commands::CommandContext& ctx, const std::string& command, const std::string& args) {
    auto reply = std::make_shared<WaitingReply>();
    host::Invocation invocation{command, args, "main", reply};
    commands::dispatch_command(ctx, invocation);
    return reply->wait();
}

// A program's worth of command layer over a database of its own.
struct Program {
    // Members are destroyed in reverse order: the context, which refers to the states and the app,
    // goes first.
    host::MemoryApp app;
    std::shared_ptr<shell::ManagedStates> states = std::make_shared<shell::ManagedStates>();
    std::unique_ptr<commands::CommandContext> ctx;

    explicit Program(const std::string& name, int notes) {
        auto folder = scratch_root() / name;
        std::filesystem::create_directories(folder);
        auto conn = db::open_connection(folder / "quillery.db");
        if (!conn) std::abort();
        // One transaction around the whole fill spares a commit for each note.
        if (!conn->execute_batch("BEGIN").ok()) std::abort();
        for (int i = 0; i < notes; ++i) {
            // Note 42 gets 8 + 2 + 900 + 4 = 914 bytes of body.
            std::string body = "<p>Note " + std::to_string(i) + std::string(900, 'x') + "</p>";
            if (!db::create_note(*conn, {"Title " + std::to_string(i), body, "yellow"})) std::abort();
        }
        if (!conn->execute_batch("COMMIT").ok()) std::abort();
        // The states must be filled before the context is made, since its handle has to carry all
        // three.
        states->db = std::make_unique<DbState>(std::move(*conn));
        states->vault = std::make_unique<commands::VaultState>();
        states->diagnostics = std::make_unique<DiagnosticsState>();
        ctx = std::make_unique<commands::CommandContext>(shell::AppHandle(app, states));
    }
};

Program& vault_program() {
    static Program program("vault", 0);
    // Being static, the PIN is set up once, however often the benchmark function is entered, and
    // before any timed loop.
    static bool configured = commands::setup_pin(*program.ctx, {kPin}).ok();
    if (!configured) std::abort();
    return program;
}

Program& notes_program() {
    static Program program("notes", kNotes);
    return program;
}

void BM_BareArgon2id(benchmark::State& state) {
    std::array<std::uint8_t, 16> salt{};
    salt.fill(7);
    std::string pin = kPin;
    for (auto _ : state) {
        auto key = crypto::derive_key({reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size()}, salt);
        if (!key) state.SkipWithError("derivation failed");
        benchmark::DoNotOptimize(key);
    }
}

void BM_UnlockVaultThroughDispatcher(benchmark::State& state) {
    Program& p = vault_program();
    const std::string args = std::string(R"({"payload":{"pin":")") + kPin + R"("}})";
    for (auto _ : state) {
        // Every round must start from a locked vault, and the locking is kept out of the timing.
        // The guard is a temporary that ends with its statement, so it is not held while the
        // command runs.
        state.PauseTiming();
        (*p.states->vault->lock())->lock();
        state.ResumeTiming();
        auto outcome = invoke(*p.ctx, "unlock_vault", args);
        if (!outcome.ok) state.SkipWithError(outcome.json.c_str());
    }
}

void BM_StoreListActive(benchmark::State& state) {
    Program& p = notes_program();
    for (auto _ : state) {
        auto conn = p.states->db->lock();
        auto notes = db::list_notes(**conn, std::string_view("active"), nullptr);
        // As the command does: the store gives back what it kept for the next listing.
        db::release_listing_memory(**conn);
        // A short listing would make the floor look too cheap, so it counts as an error and the
        // reporter drops the run.
        if (!notes || notes->size() < kNotes) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(notes);
    }
}

void BM_GetActiveNotesThroughDispatcher(benchmark::State& state) {
    Program& p = notes_program();
    for (auto _ : state) {
        auto outcome = invoke(*p.ctx, "get_active_notes", "{}");
        if (!outcome.ok) state.SkipWithError(outcome.json.c_str());
        benchmark::DoNotOptimize(outcome);
    }
}

// Wall-clock time is needed because invoke() may spend its time waiting for another thread. The
// unit must stay milliseconds: print_ratio labels the stored figures "ms" without converting them.
BENCHMARK(BM_BareArgon2id)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_UnlockVaultThroughDispatcher)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_StoreListActive)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_GetActiveNotesThroughDispatcher)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Keeps the mean time of each benchmark to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // The best repetition of each: other work on the machine only ever
        // adds time, so the minimum is the steadiest figure.
        for (const auto& run : runs) {
            // With repetitions, the library also reports aggregate rows under the same function
            // name. A standard deviation of 1 ms would otherwise beat real times of 30 to 32 ms as
            // the minimum.
            if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
            // The bare function name leaves out suffixes such as the minimum time, so main can
            // look figures up by plain name. For 31, 30 and 32 ms, 30 is kept.
            auto [it, fresh] = times_.emplace(run.run_name.function_name, run.GetAdjustedRealTime());
            if (!fresh) it->second = std::min(it->second, run.GetAdjustedRealTime());
        }
    }
    // Prints nothing if either figure is missing, as when a filter left one out, or if the floor
    // is not positive. 33 ms over 30 ms gives 1.100x, "ok" against 1.2; 39 ms gives 1.300x,
    // "OVER". The verdict does not affect the exit code.
    void print_ratio(const char* what, const std::string& measured, const std::string& floor, double target) const {
        auto m = times_.find(measured);
        auto f = times_.find(floor);
        if (m == times_.end() || f == times_.end() || f->second <= 0) return;
        double ratio = m->second / f->second;
        std::printf("%-52s %8.2f ms vs %8.2f ms floor: %.3fx (target %.1fx) %s\n", what, m->second, f->second, ratio,
                    target, ratio <= target ? "ok" : "OVER");
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv, so whatever remains is unrecognised and ends the
    // program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.print_ratio("unlock_vault through the dispatcher / Argon2id", "BM_UnlockVaultThroughDispatcher",
                         "BM_BareArgon2id", 1.2);
    reporter.print_ratio("get_active_notes at 10,000 notes / store listing", "BM_GetActiveNotesThroughDispatcher",
                         "BM_StoreListActive", 1.5);
    benchmark::Shutdown();
    std::error_code ignored;
    // The static programs still have their databases open here; Linux allows removing open files.
    // The error code keeps a failed removal from throwing.
    std::filesystem::remove_all(scratch_root(), ignored);
    return 0;
}
