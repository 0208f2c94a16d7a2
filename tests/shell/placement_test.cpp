// The placement arithmetic as tables: dock rectangle, monitor listing and
// names, target monitor, size keys and size rules, floating visibility.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quillery/shell/floating.hpp"
#include "quillery/shell/monitor.hpp"
#include "quillery/shell/window_sizes.hpp"

namespace quillery::shell {
namespace {

// Builds a monitor whose work area is its full rectangle, with no strip kept back for a taskbar.
// Name, position, size and scale therefore fully determine what the functions under test can see.
host::Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale = 1.0,
                      std::optional<std::string> name = std::nullopt) {
    host::Monitor m;
    m.name = std::move(name);
    m.position = {x, y};
    m.size = {w, h};
    m.scale_factor = scale;
    m.work_area = {x, y, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    return m;
}

// NaN compares unequal to everything, itself included, so results that keep it have to be checked
// with std::isnan rather than EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sizes are logical and are multiplied by the scale before being placed in the physical area. A
// collapsed dock is 12 × 640: at scale 1 on the right its x is 1920 − 12 = 1908 and its y is (1040
// − 640) / 2 = 200. At 1.25 it becomes 15 × 800, which gives 1905 and 120.
TEST(DockRect, SizesPositionsAndRounding) {
    struct Case {
        const char* what;
        // When this is empty, the monitor rectangle passed to compute_dock_rect takes its place,
        // so the height to centre in is 1080 and y becomes (1080 − 640) / 2 = 220.
        std::optional<WorkArea> area;
        double scale;
        bool expanded;
        // Only a case-insensitive "left" selects the left edge. The text is not trimmed, and other
        // values fall to the right edge.
        const char* position;
        // Matched without regard to case and also untrimmed. A name that is not recognised gets
        // the standard size, and a collapsed dock ignores the preset's size.
        const char* preset;
        DockRect want;
    };
    const WorkArea area{0, 0, 1920, 1040};
    // The order of steps shows in the extreme rows: scale, round, limit the height, then place.
    // Wide at scale 2 would be 1120 × 1480, the height is cut to 1400, and y is then 0. With a
    // leftover of 641 − 640 = 1 the half truncates to 0, so y stays at the area's 11.
    const Case cases[] = {
        {"collapsed right, centred", area, 1.0, false, "right", "standard", {1908, 200, 12, 640}},
        {"collapsed left", area, 1.0, false, "left", "standard", {0, 200, 12, 640}},
        {"LEFT in capitals is left", area, 1.0, false, "LEFT", "standard", {0, 200, 12, 640}},
        {"'left ' with a blank is right", area, 1.0, false, "left ", "standard", {1908, 200, 12, 640}},
        {"standard expanded", area, 1.0, true, "right", "standard", {1530, 200, 390, 640}},
        {"compact expands like standard", area, 1.0, true, "right", "compact", {1530, 200, 390, 640}},
        {"Wide in capitals is wide", area, 1.0, true, "right", "Wide", {1360, 150, 560, 740}},
        {"' wide' with a blank is standard", area, 1.0, true, "right", " wide", {1530, 200, 390, 640}},
        {"comfortable", area, 1.0, true, "left", "comfortable", {0, 190, 480, 660}},
        {"empty preset", area, 1.0, true, "right", "", {1530, 200, 390, 640}},
        {"collapsed at 1.25", area, 1.25, false, "right", "standard", {1905, 120, 15, 800}},
        {"collapsed at 1.5", area, 1.5, false, "right", "standard", {1902, 40, 18, 960}},
        {"487.5 rounds away from zero", area, 1.25, true, "right", "standard", {1432, 120, 488, 800}},
        {"height limited to the area", WorkArea{0, 0, 3000, 1400}, 2.0, true, "right", "wide", {1880, 0, 1120, 1400}},
        {"width is not limited", WorkArea{100, 50, 300, 700}, 1.0, true, "left", "wide", {100, 50, 560, 700}},
        {"no work area: the monitor's rectangle", std::nullopt, 1.0, false, "right", "", {1908, 220, 12, 640}},
        {"odd leftover truncates", WorkArea{10, 11, 100, 641}, 1.0, false, "right", "", {98, 11, 12, 640}},
        {"scale not a number gives 0", area, kNaN, false, "right", "", {1920, 520, 0, 0}},
        {"huge scale saturates, then the area limits the height",
         area,
         1e12,
         false,
         "left",
         "",
         {0, 0, std::numeric_limits<int32_t>::max(), 1040}},
    };
    for (const auto& c : cases) {
        // The monitor rectangle is the same for each row and differs from the usual area in
        // height, 1080 against 1040, so a row shows which of the two was used.
        DockRect got = compute_dock_rect(0, 0, 1920, 1080, c.area, c.scale, c.expanded, c.position, c.preset);
        EXPECT_EQ(got, c.want) << c.what << ": got " << got.x << "," << got.y << " " << got.width << "x" << got.height;
    }
}

TEST(DockRect, ExpandedSizeTable) {
    // These are logical sizes before scaling, looked up without regard to case.
    EXPECT_EQ(expanded_dock_size("wide"), (LogicalSize{560, 740}));
    EXPECT_EQ(expanded_dock_size("COMFORTABLE"), (LogicalSize{480, 660}));
    EXPECT_EQ(expanded_dock_size("standard"), (LogicalSize{390, 640}));
    EXPECT_EQ(expanded_dock_size("anything"), (LogicalSize{390, 640}));
}

// A double outside the integer range, or NaN, has no defined result in a plain C++ cast. The
// helpers therefore have to settle those inputs themselves: NaN becomes 0 and the rest stop at the
// nearest limit.
TEST(Rounding, HalvesAwayFromZeroAndSaturation) {
    struct Case {
        double in;
        int32_t i32;
        // Negative input saturates at 0 here, so −2.5 gives −3 in the signed column and 0 in this
        // one.
        uint32_t u32;
    };
    const Case cases[] = {
        {0.5, 1, 1},
        {1.5, 2, 2},
        {2.5, 3, 3},
        {-0.5, -1, 0},
        {-2.5, -3, 0},
        {kNaN, 0, 0},
        {1e20, INT32_MAX, UINT32_MAX},
        {-1e20, INT32_MIN, 0},
        {487.49, 487, 487},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_to_i32(c.in), c.i32) << c.in;
        EXPECT_EQ(round_to_u32(c.in), c.u32) << c.in;
    }
}

TEST(Monitors, ListingIdsAndNames) {
    // The secondary monitor comes first in the list and has a negative x, so being primary cannot
    // be confused with being at index 0.
    auto a = monitor(-1920, 0, 1920, 1080, 1.0);
    auto b = monitor(0, 0, 2560, 1440, 1.25);
    auto c = monitor(2560, 0, 1280, 1024, 1.125);
    // The result keeps the input order. The number in a display name counts only the non-primary
    // monitors: a at index 0 is 1, b is skipped, and c is 2.
    auto listed = list_monitors({a, b, c}, b);
    ASSERT_EQ(listed.size(), 3u);
    // The first non-primary monitor has the fixed id "secondary"; later ones carry a number, as in
    // "display-2".
    EXPECT_EQ(listed[0].id, "secondary");
    EXPECT_EQ(listed[0].name, "Secondary Display 1 (1920\u00d71080, 100%)");
    EXPECT_FALSE(listed[0].is_primary);
    EXPECT_EQ(listed[1].id, "primary");
    EXPECT_EQ(listed[1].name, "Primary Display (2560\u00d71440, 125%)");
    EXPECT_TRUE(listed[1].is_primary);
    EXPECT_EQ(listed[2].id, "display-2");
    // 112.5 is a tie and goes to the even number.
    EXPECT_EQ(listed[2].name, "Secondary Display 2 (1280\u00d71024, 112%)");
    EXPECT_EQ(listed[2].x, 2560);
    // The entry keeps the exact factor 1.125; only the percentage in the name is rounded.
    EXPECT_EQ(listed[2].scale_factor, 1.125);
    // Compares the whole text, so field order, number format and the unescaped multiplication sign
    // are all part of the expected output.
    EXPECT_EQ(monitor_info_to_json(listed[1]),
              "{\"id\":\"primary\",\"name\":\"Primary Display (2560\u00d71440, 125%)\",\"is_primary\":true,"
              "\"width\":2560,\"height\":1440,\"scale_factor\":1.25,\"x\":0,\"y\":0}");
}

TEST(Monitors, PrimaryByPositionOrFirstWhenUnnamed) {
    auto a = monitor(0, 0, 1920, 1080);
    // Same position as a but a different size, which shows that the match on the primary looks at
    // the position and not at the size.
    auto twin = monitor(0, 0, 1280, 720);
    auto other = monitor(1920, 0, 1920, 1080);
    // Everything at the primary's position counts as primary.
    auto listed = list_monitors({a, twin, other}, a);
    EXPECT_TRUE(listed[0].is_primary);
    EXPECT_TRUE(listed[1].is_primary);
    // This monitor sits at index 2, yet it gets "secondary" because it is the first one that is
    // not primary.
    EXPECT_EQ(listed[2].id, "secondary");
    // Without a named primary only index 0 is primary.
    listed = list_monitors({a, twin, other}, std::nullopt);
    EXPECT_TRUE(listed[0].is_primary);
    EXPECT_EQ(listed[1].id, "secondary");
    EXPECT_EQ(listed[2].id, "display-2");
    // Ties go to the even number only when the product is an exact tie: 12.5 becomes 12, while a
    // value slightly off the half goes to its nearest integer.
    EXPECT_EQ(scale_percent_even(1.25), 125u);
    EXPECT_EQ(scale_percent_even(1.005), 100u);  // 100.49999… in binary
    EXPECT_EQ(scale_percent_even(0.125), 12u);   // 12.5: even
    EXPECT_EQ(scale_percent_even(0.135), 14u);   // 13.5…: nearest
}

// The target text is trimmed, Unicode blanks included, and compared without regard to case.
// "display-N" picks index N of the list, and a target that cannot be resolved falls back to the
// primary. A typo or an unplugged display therefore still yields a monitor.
TEST(Monitors, TargetMonitorTable) {
    auto m0 = monitor(0, 0, 1920, 1080);
    auto m1 = monitor(1920, 0, 1920, 1080);
    auto m2 = monitor(3840, 0, 1920, 1080);
    std::vector<host::Monitor> all{m0, m1, m2};
    struct Case {
        const char* target;
        std::optional<host::PhysicalPosition> cursor;
        host::Monitor want;
    };
    // Blanks are dropped only at the ends, so "  Display-+1 " works and "display- 1" does not.
    // Index 3 is past a list of three, and the number with 23 digits does not fit; both end at the
    // primary.
    const Case cases[] = {
        {"primary", {}, m0},
        {"", {}, m0},
        {"something", {}, m0},
        {"display-1", {}, m1},
        {"  Display-+1 ", {}, m1},
        {"display-01", {}, m1},
        {"display-2", {}, m2},
        {"display-3", {}, m0},
        {"display-", {}, m0},
        {"display--1", {}, m0},
        {"display-1a", {}, m0},
        {"display- 1", {}, m0},
        {"display-99999999999999999999999", {}, m0},
        {"\u00a0\u2003SECONDARY\u3000", {}, m1},
        {"cursor", host::PhysicalPosition{2000, 10}, m1},
        {"cursor", host::PhysicalPosition{1919, 1079}, m0},
        {"cursor", host::PhysicalPosition{5760, 10}, m0},  // one past the right edge
        {"cursor", std::nullopt, m0},
    };
    for (const auto& c : cases) {
        auto got = choose_target_monitor(all, m0, c.target, c.cursor);
        // Stops at a missing result, since the next line dereferences it.
        ASSERT_TRUE(got) << c.target;
        // The three monitors differ only in position, so comparing positions is enough to identify
        // the one chosen.
        EXPECT_EQ(got->position, c.want.position) << c.target;
    }
    // One monitor: "secondary" falls back to the primary.
    EXPECT_EQ(choose_target_monitor({m0}, m0, "SECONDARY", {})->position, m0.position);
    // No primary named: the first listed one.
    EXPECT_EQ(choose_target_monitor({m1, m2}, std::nullopt, "primary", {})->position, m1.position);
    // An empty list gives the framework's primary or none.
    EXPECT_FALSE(choose_target_monitor({}, std::nullopt, "primary", {}));
    // With nothing in the list there is no index 0 to pick, so even "display-0" ends at the
    // primary passed in.
    EXPECT_EQ(choose_target_monitor({}, m2, "display-0", {})->position, m2.position);
}

// Accepts one optional plus sign followed by ASCII digits, with leading zeros allowed.
TEST(Monitors, DisplayIndexReader) {
    EXPECT_EQ(parse_display_index("0"), 0u);
    EXPECT_EQ(parse_display_index("+7"), 7u);
    EXPECT_EQ(parse_display_index("0007"), 7u);
    // The largest 64-bit value is still accepted; the same number plus one, in the list below, is
    // refused instead of wrapping to 0.
    EXPECT_EQ(parse_display_index("18446744073709551615"), UINT64_MAX);
    // The last entry is a digit outside ASCII, which a Unicode-aware digit test would let through.
    for (const char* bad : {"", "+", "-1", "++1", "1 ", " 1", "1e3", "0x1", "18446744073709551616", "\u0661"})
        EXPECT_FALSE(parse_display_index(bad)) << bad;
}

TEST(WindowSizes, MonitorKeys) {
    // A key joins the monitor's name, or "mon" without one, with the pixel size and the scale in
    // percent. Two unnamed monitors of equal size and scale therefore share a key.
    EXPECT_EQ(monitor_size_key(monitor(0, 0, 1920, 1080, 1.25)), "mon_1920x1080_125dpi");
    EXPECT_EQ(monitor_size_key(monitor(0, 0, 2560, 1440, 1.0, "DELL U2720Q")), "DELL_U2720Q_2560x1440_100dpi");
    // Each of the three punctuation marks turns into an underscore, and the separator before the
    // size adds the fourth.
    EXPECT_EQ(monitor_size_key(monitor(0, 0, 800, 600, 1.0, "..-")), "____800x600_100dpi");
    EXPECT_EQ(monitor_size_key(monitor(0, 0, 800, 600, 1.0, "Écran\u00b2 \u0663")),
              "Écran\u00b2_\u0663_800x600_100dpi");
    // 112.5 goes to 113 here but to 112 in the display name from list_monitors. The two roundings
    // must stay separate: changing this one would change the key and miss sizes stored under the
    // old one.
    EXPECT_EQ(monitor_size_key(monitor(0, 0, 800, 600, 1.125)), "mon_800x600_113dpi");  // away from zero
    EXPECT_EQ(monitor_size_key(monitor(0, 0, 800, 600, kNaN)), "mon_800x600_0dpi");
    EXPECT_EQ(window_size_cache_key("settings", monitor(0, 0, 1920, 1080, 1.25)), "settings_mon_1920x1080_125dpi");
}

TEST(WindowSizes, ValueTextBothWays) {
    // Always writes one decimal, even for whole numbers, so the text has a stable form.
    EXPECT_EQ(window_size_value(880, 560), "880.0:560.0");
    EXPECT_EQ(window_size_value(880, 530.4), "880.0:530.4");
    EXPECT_EQ(window_size_value(600.25, 400.75), "600.2:400.8");  // exact ties to the even digit
    EXPECT_EQ(parse_window_size_value("880.0:560.0"), (LogicalSize{880, 560}));
    // The reader is wider than the writer: exponents and a plus sign are accepted although
    // window_size_value does not produce them here.
    EXPECT_EQ(parse_window_size_value("1e3:+5"), (LogicalSize{1000, 5}));
    // Exactly two decimal numbers around one colon are required, and blanks are not skipped.
    for (const char* bad : {"880.0", "880:560:1", " 880:560", "880 :560", "0x10:5", "a:b", ":560", "880:"})
        EXPECT_FALSE(parse_window_size_value(bad)) << bad;
}

TEST(WindowSizes, SizeRulesWithWorkedExamples) {
    struct Case {
        const char* what;
        LogicalSize work;
        LogicalSize want;
    };
    // The fractions can be traced: 680 × 0.78 = 530.4 and 700 × 0.78 = 546 for the lower heights,
    // 1400 × 0.58 = 812 for the large area. NaN ends at the minimum of 600 × 400.
    const Case cases[] = {
        {"middle", {1920, 1040}, {920, 620}},
        {"small, defaults", {1366, 728}, {880, 560}},
        {"small, fraction", {1280, 680}, {880, 530.4}},
        {"large", {2560, 1400}, {1280, 812}},
        {"large, capped defaults", {4000, 2400}, {1280, 850}},
        {"narrow: cap and minimum meet", {600, 700}, {600, 546}},
        {"not a number", {kNaN, kNaN}, {600, 400}},
    };
    for (const auto& c : cases) {
        auto got = computed_window_size(c.work);
        // The heights come from multiplying by fractions that binary cannot hold exactly, so a
        // tiny tolerance replaces equality.
        EXPECT_NEAR(got.width, c.want.width, 1e-9) << c.what;
        EXPECT_NEAR(got.height, c.want.height, 1e-9) << c.what;
    }
    EXPECT_EQ(clamp_remembered_size({500, 300}, {1920, 1040}), (LogicalSize{600, 400}));
    // The upper limit leaves 40 free in each direction: 1920 − 40 = 1880 and 1040 − 40 = 1000.
    EXPECT_EQ(clamp_remembered_size({3000, 2000}, {1920, 1040}), (LogicalSize{1880, 1000}));
    // In an area too small for both limits the minimum wins, so the result may be taller than the
    // area's 300.
    EXPECT_EQ(clamp_remembered_size({700, 500}, {600, 300}), (LogicalSize{600, 400}));
    // Unlike computed_window_size, the clamp lets NaN through, so a caller cannot rely on it to
    // repair such a value.
    EXPECT_TRUE(std::isnan(clamp_remembered_size({kNaN, 500}, {1920, 1040}).width));
}

// A position counts as visible when enough of the window's top strip lies inside an area: 80
// across, or the whole width if the window is narrower, and 16 down out of a strip of 32. The
// limits grow with the scale. The window's height plays no part and is not passed.
TEST(FloatingPlacement, VisibilityOfARecordedPosition) {
    std::vector<WorkArea> areas{{0, 0, 1920, 1040}};
    struct Case {
        const char* what;
        int32_t x, y, width;
        double scale;
        bool visible;
    };
    // At x 1840 the overlap is 1920 − 1840 = 80, just enough. The 50 wide window at 1880 has 40
    // inside and fails, while at 1870 it has all 50. Scale 2 raises the 80 to 160.
    const Case cases[] = {
        {"well inside", 100, 100, 340, 1.0, true},
        {"80 px overlap on the right", 1840, 100, 340, 1.0, true},
        {"79 px overlap", 1841, 100, 340, 1.0, false},
        {"strip above the area", 100, -32, 340, 1.0, false},
        {"16 px of the strip inside", 100, -16, 340, 1.0, true},
        {"15 px of the strip", 100, -17, 340, 1.0, false},
        {"narrow window needs its whole width", 1880, 100, 50, 1.0, false},
        {"narrow window wholly inside", 1870, 100, 50, 1.0, true},
        {"scaled limits", 1920 - 160, 100, 680, 2.0, true},
        {"scaled limits, one short", 1920 - 159, 100, 680, 2.0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(floating_position_visible(c.x, c.y, c.width, areas, c.scale), c.visible) << c.what;
}

TEST(FloatingPlacement, CascadeBesideTheDock) {
    WorkArea area{0, 0, 1920, 1040};
    // The third window, dock on the right: 24 + 2 × 28 to the left of the dock.
    auto third = cascade_beside_dock({1530, 200}, 390, area, 340, 380, 1.0, 2, false);
    // x is the dock's left edge minus the window's width and the offset, 1530 − 340 − 80. The same
    // offset of 80 is added to the dock's y of 200.
    EXPECT_EQ(third, (host::PhysicalPosition{1530 - 420, 280}));
    auto left = cascade_beside_dock({0, 200}, 390, area, 340, 380, 1.0, 0, true);
    // On the left the window starts after the dock's right edge: 0 + 390 + 24 = 414. Index 0 gets
    // only the base offset.
    EXPECT_EQ(left, (host::PhysicalPosition{414, 224}));
    // Clamped into the area; the top-left wins for a window larger than it.
    EXPECT_EQ(cascade_beside_dock({1908, 900}, 12, area, 340, 380, 1.0, 0, true), (host::PhysicalPosition{1580, 660}));
    // The unclamped x is 10 − 340 − 24 = −354. The area is smaller than the window, so its right
    // and bottom limits would be negative, and the area's own corner is used.
    EXPECT_EQ(cascade_beside_dock({10, 10}, 12, {0, 0, 300, 300}, 340, 380, 1.0, 0, false),
              (host::PhysicalPosition{0, 0}));
    // Scaled offsets: 24 × 1.5 = 36 and 28 × 1.5 = 42.
    EXPECT_EQ(cascade_beside_dock({1000, 100}, 18, area, 510, 570, 1.5, 1, false),
              (host::PhysicalPosition{1000 - 510 - 78, 178}));
}

TEST(FloatingPlacement, KeepVisibleAfterADisplayChange) {
    std::vector<WorkArea> two{{0, 0, 1920, 1040}, {1920, 0, 1280, 1024}};
    // Visible: stays.
    EXPECT_EQ(keep_note_window_visible(100, 100, 340, 380, two, 1.0), (host::PhysicalPosition{100, 100}));
    // Mostly on the second area: clamped into it.
    EXPECT_EQ(keep_note_window_visible(3150, 100, 340, 380, two, 1.0), (host::PhysicalPosition{2860, 100}));
    // Outside everything: the area whose centre is nearest.
    EXPECT_EQ(keep_note_window_visible(5000, 3000, 340, 380, two, 1.0), (host::PhysicalPosition{2860, 644}));
    // The nearest area is the first one here, and clamping pulls both coordinates up to its
    // corner.
    EXPECT_EQ(keep_note_window_visible(-5000, -100, 340, 380, two, 1.0), (host::PhysicalPosition{0, 0}));
    // Equal distance: the later area wins.
    std::vector<WorkArea> mirror{{0, 0, 1000, 1000}, {2000, 0, 1000, 1000}};
    // The window's centre is (1330 + 170, 400 + 100) = (1500, 500), exactly 1000 from both centres
    // at x 500 and x 2500. The y already fits and is kept.
    EXPECT_EQ(keep_note_window_visible(1330, 400, 340, 200, mirror, 1.0), (host::PhysicalPosition{2000, 400}));
    // With no area to clamp into there is no position to offer, so the result is empty.
    EXPECT_FALSE(keep_note_window_visible(100, 100, 340, 380, {}, 1.0));
}

TEST(FloatingPlacement, LabelsAndAddresses) {
    // The bare prefix already counts as a floating label, so code that goes on to read the id must
    // be ready for an empty one.
    EXPECT_TRUE(is_floating_label("note_"));
    EXPECT_TRUE(is_floating_label("note_abc"));
    EXPECT_FALSE(is_floating_label("note"));
    EXPECT_FALSE(is_floating_label("Note_abc"));
    EXPECT_EQ(floating_note_id("note_"), "");
    EXPECT_EQ(floating_note_url("9b2e4c1a-0000-4000-8000-000000000001", true),
              "floating-note.html?id=9b2e4c1a-0000-4000-8000-000000000001&onTop=1");
    // Reserved characters in the id are percent-encoded. Otherwise this id would add a second
    // onTop parameter and cut the query off at the fragment sign.
    EXPECT_EQ(floating_note_url("a&onTop=1#x", false), "floating-note.html?id=a%26onTop%3D1%23x&onTop=0");
}

}  // namespace
}  // namespace quillery::shell
