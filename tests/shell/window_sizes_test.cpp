// Remembered sizes: loading the rows, remembering, and placing the Settings
// and All Notes windows with them.
#include "quillery/shell/window_sizes.hpp"

#include "shell_fixture.hpp"

namespace quillery::shell::test {
namespace {

class RememberedSizes : public ShellTest {
protected:
    // Having no name, this monitor gets the key "mon_1920x1080_100dpi". The 40 pixels come off the
    // bottom, so windows are centred in 1920 by 1040.
    host::Monitor unnamed = make_monitor(0, 0, 1920, 1080, 1.0, std::nullopt, 40);
};

TEST_F(RememberedSizes, LoadingReadsOnlyWellFormedRows) {
    put_row("win_size_settings_mon_1920x1080_100dpi", "1000.0:700.0");
    // In LIKE an underscore stands for any one character, so the query alone would let this row
    // through and the prefix has to be compared again in code.
    put_row("win_sizeXall_notes_mon_1920x1080_100dpi", "800.0:500.0");  // the LIKE matches, the prefix does not
    put_row("win_size_all_notes_mon_1920x1080_100dpi", "800.0");        // no colon
    put_row("win_size_settings_other", "1:2:3");                        // two colons
    put_row("win_size_", "640.5:480.0");                                // the empty cache key
    load_window_sizes(handle);
    EXPECT_EQ(recall_window_size("settings", unnamed), (LogicalSize{1000, 700}));
    EXPECT_FALSE(recall_window_size("all_notes", unnamed));
    // Loading also records the app handle for the process, which later calls need to write rows.
    EXPECT_TRUE(process_app_handle().has_value());
    // Remembering goes on beside what was loaded.
    remember_window_size("all_notes", unnamed, 900, 600);
    EXPECT_EQ(recall_window_size("all_notes", unnamed), (LogicalSize{900, 600}));
    EXPECT_EQ(settings_row("win_size_all_notes_mon_1920x1080_100dpi"), "900.0:600.0");
}

// Nothing has been loaded, so there is no app handle and no way to the database; the size is still
// kept in memory for this run.
TEST_F(RememberedSizes, BeforeStartUpOnlyTheCacheRemembers) {
    remember_window_size("settings", unnamed, 700, 500);
    EXPECT_EQ(recall_window_size("settings", unnamed), (LogicalSize{700, 500}));
    EXPECT_FALSE(settings_row("win_size_settings_mon_1920x1080_100dpi"));
}

// The key is built from name, pixel size and scale but not position, so two equal screens side by
// side can't be told apart and a size stored for one is found for the other.
TEST_F(RememberedSizes, TwinMonitorsShareOneSize) {
    load_window_sizes(handle);
    auto a = make_monitor(0, 0, 2560, 1440, 1.25, "LG");
    auto b = make_monitor(2560, 0, 2560, 1440, 1.25, "LG");
    remember_window_size("settings", a, 1100, 700);
    EXPECT_EQ(recall_window_size("settings", b), (LogicalSize{1100, 700}));
}

// Cache and row are written independently: a poisoned cache makes recall return nothing but must
// not stop the row, which the next start reads.
TEST_F(RememberedSizes, APoisonedCacheRemembersNothingButStillWritesTheRow) {
    load_window_sizes(handle);
    shell::testing::poison_window_size_cache();
    remember_window_size("settings", unnamed, 1000, 700);
    EXPECT_FALSE(recall_window_size("settings", unnamed));
    EXPECT_EQ(settings_row("win_size_settings_mon_1920x1080_100dpi"), "1000.0:700.0");
}

// With no stored size a default is computed, 920 by 620 here, and stored. It is centred at (1920 -
// 920) / 2 = 500 and (1040 - 620) / 2 = 210.
TEST_F(RememberedSizes, PlacementComputesRemembersAndCentres) {
    app.set_monitors({unnamed});
    create_windows();
    load_window_sizes(handle);
    auto w = window("settings");
    ASSERT_TRUE(place_window_on_monitor(app, *w, "primary").ok());
    EXPECT_EQ(w->inner_size().value(), (host::PhysicalSize{920, 620}));
    EXPECT_EQ(w->outer_position().value(), (host::PhysicalPosition{500, 210}));
    EXPECT_EQ(settings_row("win_size_settings_mon_1920x1080_100dpi"), "920.0:620.0");
}

// The stored 500 by 300 is raised to the minimum of 600 by 400 for display only; the row keeps its
// old value. The window has to leave the maximised state first, or the new size would not show.
TEST_F(RememberedSizes, PlacementClampsARememberedSizeAndRestoresAMaximisedWindow) {
    app.set_monitors({unnamed});
    create_windows();
    put_row("win_size_all_notes_mon_1920x1080_100dpi", "500.0:300.0");
    load_window_sizes(handle);
    auto w = window("all_notes");
    ASSERT_TRUE(w->maximize().ok());
    ASSERT_TRUE(place_window_on_monitor(app, *w, "primary").ok());
    EXPECT_FALSE(w->is_maximized().value());
    EXPECT_EQ(w->inner_size().value(), (host::PhysicalSize{600, 400}));
    // A remembered size is not written again.
    EXPECT_EQ(settings_row("win_size_all_notes_mon_1920x1080_100dpi"), "500.0:300.0");
}

TEST_F(RememberedSizes, PlacementOnAScaledSecondMonitor) {
    auto primary = make_monitor(0, 0, 1920, 1080, 1.0, "A", 40);
    auto second = make_monitor(1920, -200, 2560, 1440, 1.5, "B");
    app.set_monitors({primary, second});
    create_windows();
    load_window_sizes(handle);
    auto w = window("settings");
    // The index in "display-1" counts from zero, so it picks the second monitor.
    ASSERT_TRUE(place_window_on_monitor(app, *w, "display-1").ok());
    // 2560 / 1.5 = 1706.7 by 960 logical: the middle rule, 920 × 620.
    EXPECT_EQ(w->inner_size().value(), (host::PhysicalSize{1380, 930}));
    // Sizes are scaled to physical pixels, 920 × 1.5 = 1380 and 620 × 1.5 = 930, then centred:
    // (2560 - 1380) / 2 = 590 and (1440 - 930) / 2 = 255. The monitor's own origin is added, which
    // may be negative. The row stores the logical size.
    EXPECT_EQ(w->outer_position().value(), (host::PhysicalPosition{1920 + 590, -200 + 255}));
    EXPECT_EQ(settings_row("win_size_settings_B_2560x1440_150dpi"), "920.0:620.0");
}

// Failing to list the monitors is not an error for the caller: placement reports success and
// leaves the window as it was.
TEST_F(RememberedSizes, NoMonitorChangesNothing) {
    create_windows();
    app.fail_monitors(true);
    auto w = window("settings");
    auto before = w->inner_size().value();
    EXPECT_TRUE(place_window_on_monitor(app, *w, "primary").ok());
    EXPECT_EQ(w->inner_size().value(), before);
}

}  // namespace
}  // namespace quillery::shell::test
