#pragma once
// Timing counters of the program's main kinds of work, in memory only.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quillery/store/guarded.hpp"

namespace quillery {

// In key order of the JSON form.
enum class OpKind : std::size_t { Startup, NoteLoad, NoteWrite, Search, Backup, StorageStats };
inline constexpr std::size_t kOpKindCount = 6;
inline constexpr std::array<std::string_view, kOpKindCount> kOpKindNames = {"startup", "note_load", "note_write",
                                                                            "search",  "backup",    "storage_stats"};

struct OpStats {
    std::uint64_t count = 0;
    std::uint64_t total_ms = 0;  // saturating
    std::uint64_t max_ms = 0;
    bool operator==(const OpStats&) const = default;
};

struct DiagnosticsSnapshot {
    std::array<OpStats, kOpKindCount> ops{};
    const OpStats& operator[](OpKind kind) const { return ops[static_cast<std::size_t>(kind)]; }
    OpStats& operator[](OpKind kind) { return ops[static_cast<std::size_t>(kind)]; }
    bool operator==(const DiagnosticsSnapshot&) const = default;
};

// A measured duration in whole seconds and nanoseconds.
struct Elapsed {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;

    static Elapsed from(std::chrono::nanoseconds d);
};

class DiagnosticsState {
public:
    // Adds one recording; a poisoned lock records nothing.
    void record(OpKind kind, Elapsed elapsed);
    // A copy of every counter; all zeros when the lock is poisoned.
    DiagnosticsSnapshot snapshot();

    Guarded<DiagnosticsSnapshot>& guarded() { return counters_; }

private:
    Guarded<DiagnosticsSnapshot> counters_;
};

void record_operation(DiagnosticsState& state, OpKind kind, Elapsed elapsed);
inline void record_operation(DiagnosticsState& state, OpKind kind, std::chrono::nanoseconds elapsed) {
    record_operation(state, kind, Elapsed::from(elapsed));
}

// {"count":…,"total_ms":…,"max_ms":…}
std::string op_stats_to_json(const OpStats& stats);
// The six kinds in order, each as op_stats_to_json; compact.
std::string diagnostics_to_json(const DiagnosticsSnapshot& snapshot);

}  // namespace quillery
