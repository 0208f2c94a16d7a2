// Monitors and the dock through the host: listing, the pointer, placement.
#include "quillery/shell/monitor.hpp"

#include "shell_fixture.hpp"

namespace quillery::shell::test {
namespace {

class HostMonitors : public ShellTest {};

TEST_F(HostMonitors, ListingThroughTheHost) {
    // The scale of 1.25 appears as 125% in the name. The second monitor lies to the left of the
    // primary, hence its negative x.
    app.set_monitors({make_monitor(0, 0, 1920, 1080, 1.25), make_monitor(-2560, 0, 2560, 1440)}, 0);
    auto listed = get_available_monitors(app);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "Primary Display (1920\u00d71080, 125%)");
    EXPECT_EQ(listed[1].id, "secondary");
    // No named primary: the first is.
    app.set_monitors({make_monitor(0, 0, 800, 600), make_monitor(800, 0, 800, 600)}, std::nullopt);
    EXPECT_EQ(get_available_monitors(app)[0].id, "primary");
    app.fail_monitors(true);
    // A host that cannot list its monitors gives an empty list and no error, so callers have to
    // cope with having none.
    EXPECT_TRUE(get_available_monitors(app).empty());
    EXPECT_EQ(monitor_infos_to_json({}), "[]");
    EXPECT_TRUE(monitor_work_areas(app).empty());
}

TEST_F(HostMonitors, TheDockFollowsTheTargetAndThePointer) {
    create_windows();
    auto dock = window("main");
    // The 40 is taken off the height of A's work area, leaving 1040. B starts at x = 1920 and has
    // a scale of 2.
    app.set_monitors({make_monitor(0, 0, 1920, 1080, 1.0, "A", 40), make_monitor(1920, 0, 2560, 1440, 2.0, "B")});
    AppSettings s;
    s.target_monitor = "cursor";
    s.dock_position = "left";
    s.always_on_top = false;
    // x = 2000 lies past 1920, so the pointer is on B.
    app.set_cursor(host::PhysicalPosition{2000, 50});
    ASSERT_TRUE(place_dock_window(app, *dock, false, s).ok());
    // On B the collapsed dock doubles from 12 by 640 to 24 by 1280, and centring gives (1440 -
    // 1280) / 2 = 80.
    EXPECT_EQ(dock->outer_position().value(), (host::PhysicalPosition{1920, 80}));
    EXPECT_EQ(dock->inner_size().value(), (host::PhysicalSize{24, 1280}));
    EXPECT_FALSE(dock->is_always_on_top().value());
    // The pointer unreadable: the primary monitor.
    app.set_cursor(std::nullopt);
    ASSERT_TRUE(place_dock_window(app, *dock, true, s).ok());
    // Centred in A's work area: (1040 - 640) / 2 = 200. The full height of 1080 would have given
    // 220.
    EXPECT_EQ(dock->outer_position().value(), (host::PhysicalPosition{0, 200}));
    EXPECT_EQ(dock->inner_size().value(), (host::PhysicalSize{390, 640}));
}

TEST_F(HostMonitors, NoMonitorLeavesTheDockWhereItIs) {
    create_windows();
    auto dock = window("main");
    ASSERT_TRUE(dock->set_position({5, 5}).ok());
    app.fail_monitors(true);
    // Having no monitor to place the dock on counts as success, and the dock is not moved.
    EXPECT_TRUE(place_dock_window(app, *dock, true, AppSettings{}).ok());
    EXPECT_EQ(dock->outer_position().value(), (host::PhysicalPosition{5, 5}));
}

TEST_F(HostMonitors, FailedWindowCallsAreAbsorbed) {
    create_windows();
    auto dock = window("main");
    dock->fail_operation("set_size");
    dock->fail_operation("set_position");
    // Size and position are attempted separately, and a failure of either neither stops the later
    // steps nor reaches the caller.
    EXPECT_TRUE(place_dock_window(app, *dock, true, AppSettings{}).ok());
    EXPECT_TRUE(dock->is_always_on_top().value());  // still set, last
}

}  // namespace
}  // namespace quillery::shell::test
