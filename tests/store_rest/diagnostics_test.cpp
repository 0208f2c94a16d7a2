/*
 * Feeds timed operations into a DiagnosticsState and checks the snapshot taken from it, field by
 * field or as JSON text. Durations go in as chrono values or as Elapsed pairs of seconds and
 * nanoseconds, and come out per kind as a count, a total and a maximum in whole milliseconds. Each
 * test builds its own state, so no counts carry over.
 */
#include "quillery/store/diagnostics.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillery {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(Diagnostics, FreshSnapshotHasEveryKeyAtZero) {
    DiagnosticsState state;
    EXPECT_EQ(diagnostics_to_json(state.snapshot()),
              "{\"startup\":{\"count\":0,\"total_ms\":0,\"max_ms\":0},"
              "\"note_load\":{\"count\":0,\"total_ms\":0,\"max_ms\":0},"
              "\"note_write\":{\"count\":0,\"total_ms\":0,\"max_ms\":0},"
              "\"search\":{\"count\":0,\"total_ms\":0,\"max_ms\":0},"
              "\"backup\":{\"count\":0,\"total_ms\":0,\"max_ms\":0},"
              "\"storage_stats\":{\"count\":0,\"total_ms\":0,\"max_ms\":0}}");
}

TEST(Diagnostics, RecordsWholeMillisecondsPerKind) {
    DiagnosticsState state;
    record_operation(state, OpKind::Search, 1999900ns);  // 1.9999 ms
    record_operation(state, OpKind::Search, 500us);
    record_operation(state, OpKind::Search, Elapsed{2, 7000000});
    record_operation(state, OpKind::Backup, 3ms);
    DiagnosticsSnapshot s = state.snapshot();
    // Each duration is cut to whole milliseconds before it is added: 1 + 0 + 2007 = 2008. Adding
    // first would give 2009. The 500us call adds no time but still counts.
    EXPECT_EQ(s[OpKind::Search], (OpStats{3, 2008, 2007}));
    EXPECT_EQ(s[OpKind::Backup], (OpStats{1, 3, 3}));
    EXPECT_EQ(s[OpKind::Startup], OpStats{});
    EXPECT_EQ(diagnostics_to_json(s),
              "{\"startup\":{\"count\":0,\"total_ms\":0,\"max_ms\":0},"
              "\"note_load\":{\"count\":0,\"total_ms\":0,\"max_ms\":0},"
              "\"note_write\":{\"count\":0,\"total_ms\":0,\"max_ms\":0},"
              "\"search\":{\"count\":3,\"total_ms\":2008,\"max_ms\":2007},"
              "\"backup\":{\"count\":1,\"total_ms\":3,\"max_ms\":3},"
              "\"storage_stats\":{\"count\":0,\"total_ms\":0,\"max_ms\":0}}");
}

TEST(Diagnostics, HugeDurationsSaturate) {
    DiagnosticsState state;
    // One second more than fits once multiplied by 1000, so the product itself must be clamped.
    record_operation(state, OpKind::NoteWrite, Elapsed{kMax / 1000 + 1, 0});
    EXPECT_EQ(state.snapshot()[OpKind::NoteWrite], (OpStats{1, kMax, kMax}));
    // The total is already at the limit; plain addition would wrap it round to 4.
    record_operation(state, OpKind::NoteWrite, 5ms);
    EXPECT_EQ(state.snapshot()[OpKind::NoteWrite], (OpStats{2, kMax, kMax}));

    DiagnosticsState edge;
    // Here the seconds still fit as milliseconds, and it is adding the last 999 that passes the
    // limit.
    record_operation(edge, OpKind::NoteLoad, Elapsed{kMax / 1000, 999999999});
    EXPECT_EQ(edge.snapshot()[OpKind::NoteLoad].total_ms, kMax);
}

TEST(Diagnostics, PoisonedLockSkipsRecordingAndReadsZeros) {
    DiagnosticsState state;
    record_operation(state, OpKind::StorageStats, 4ms);
    state.guarded().poison();
    record_operation(state, OpKind::StorageStats, 4ms);
    EXPECT_EQ(state.snapshot(), DiagnosticsSnapshot{});
    state.guarded().clear_poison();
    // The count of 1 shows that poisoning hid the first record without erasing it, and that the
    // second was dropped, not queued.
    EXPECT_EQ(state.snapshot()[OpKind::StorageStats], (OpStats{1, 4, 4}));
}

}  // namespace
}  // namespace quillery
