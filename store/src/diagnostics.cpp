/*
 * Keeps per-operation counters behind a lock and renders a copy of them as JSON. Each recorded
 * duration is folded into the slot for its kind; a snapshot copies the table out under the same
 * lock, so the JSON functions work without holding it.
 */
#include "quillery/store/diagnostics.hpp"

#include <limits>

namespace quillery {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t whole_millis(Elapsed e) {
    // Sums saturate at kMax instead of wrapping. Nanoseconds are cut to whole milliseconds: 1 s
    // and 2,999,999 ns give 1002.
    std::uint64_t from_seconds = e.seconds > kMax / 1000 ? kMax : e.seconds * 1000;
    std::uint64_t from_nanos = e.nanos / 1000000;
    return from_nanos > kMax - from_seconds ? kMax : from_seconds + from_nanos;
}

}  // namespace

Elapsed Elapsed::from(std::chrono::nanoseconds d) {
    // A negative count would wrap to a huge value in the unsigned fields, so it gives a default
    // Elapsed.
    if (d.count() < 0) return {};
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    return {static_cast<std::uint64_t>(secs.count()), static_cast<std::uint32_t>((d - secs).count())};
}

void DiagnosticsState::record(OpKind kind, Elapsed elapsed) {
    auto locked = counters_.lock();
    // Without the lock the sample is dropped and the caller is not told.
    if (!locked) return;
    std::uint64_t ms = whole_millis(elapsed);
    OpStats& stats = (*locked)->ops[static_cast<std::size_t>(kind)];
    stats.count += 1;
    stats.total_ms = ms > kMax - stats.total_ms ? kMax : stats.total_ms + ms;
    if (ms > stats.max_ms) stats.max_ms = ms;
}

DiagnosticsSnapshot DiagnosticsState::snapshot() {
    auto locked = counters_.lock();
    if (!locked) return {};
    return locked->value();
}

void record_operation(DiagnosticsState& state, OpKind kind, Elapsed elapsed) { state.record(kind, elapsed); }

std::string op_stats_to_json(const OpStats& stats) {
    return "{\"count\":" + std::to_string(stats.count) + ",\"total_ms\":" + std::to_string(stats.total_ms) +
           ",\"max_ms\":" + std::to_string(stats.max_ms) + "}";
}

std::string diagnostics_to_json(const DiagnosticsSnapshot& snapshot) {
    std::string out = "{";
    for (std::size_t i = 0; i < kOpKindCount; ++i) {
        if (i > 0) out += ",";
        out += "\"" + std::string(kOpKindNames[i]) + "\":" + op_stats_to_json(snapshot.ops[i]);
    }
    out += "}";
    return out;
}

}  // namespace quillery
