// Where windows given in logical pixels land: on monitors of mixed scales, and in the units of a
// toolkit with a whole-number scale of its own (GTK's), zoomed to the program's scale.
#include <gtest/gtest.h>

#include <vector>

#include "shell/window_placement.h"

namespace quorvane::shell {
namespace {

// A primary display at scale 1, a 150 % display to its right, a 125 % display to its left.
const std::vector<MonitorArea> mixed_desktop = {
    {{0, 0, 1920, 1080}, 1.0, true},
    {{1920, 0, 4800, 1620}, 1.5, false},
    {{-1600, 0, 0, 1000}, 1.25, false},
};

struct PlacementCase {
    const char* what;
    LogicalPosition position;
    LogicalSize size;
    PhysicalPlace expected;
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, LandsOnTheDisplayWhoseScaleMapsItBack) {
    const auto& c = GetParam();
    EXPECT_EQ(to_physical(c.position, c.size, mixed_desktop), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Placement, PlacementTest,
    ::testing::Values(
        PlacementCase{"on the primary display", {100, 200}, {300, 100}, {100, 200, 1.0}},
        // Physical (2400, 300) on the 150 % display reads (1600, 200) in its logical pixels. At
        // scale 1 its centre would be on the primary display too, but a fifth of it off that display.
        PlacementCase{"on the 150 % display", {1600, 200}, {400, 300}, {2400, 300, 1.5}},
        // A border's corner stands off its display by its padding; its centre is on it.
        PlacementCase{
            "a border reaching past its display's top edge", {2000 - 26, -26}, {400 + 52, 200 + 52}, {2961, -39, 1.5}},
        PlacementCase{"on the 125 % display left of the primary", {-1000, 100}, {200, 200}, {-1250, 125, 1.25}},
        PlacementCase{
            "off every display: at the primary display's scale", {-20000, -20000}, {10, 10}, {-20000, -20000, 1.0}}));

TEST(Placement, TheScaleAPlaceWasMeantForSettlesWhichDisplayHoldsIt) {
    // (1300, 100) fits the primary display at 100 % and the 150 % display's left part at (1950, 150).
    const LogicalPosition position{1300, 100};
    const LogicalSize size{200, 100};
    EXPECT_EQ(to_physical(position, size, mixed_desktop), (PhysicalPlace{1300, 100, 1.0})) << "a guess: the first";
    EXPECT_EQ(to_physical(position, size, mixed_desktop, 1.5), (PhysicalPlace{1950, 150, 1.5}));
    EXPECT_EQ(to_physical(position, size, mixed_desktop, 1.0), (PhysicalPlace{1300, 100, 1.0}));
    EXPECT_EQ(to_toolkit(position, size, mixed_desktop, 1, 1.5), (ToolkitPlacement{1950, 150, 300, 150, 1.5, 1.5}));
}

TEST(Placement, WithoutMonitorsLogicalIsPhysical) {
    EXPECT_EQ(to_physical({10.4, 20.6}, {5, 5}, {}), (PhysicalPlace{10, 21, 1.0}));
    EXPECT_EQ(primary_scale({}), 1.0);
    EXPECT_EQ(to_pixels(333.5, 1.5), 500);  // rounded to the nearest pixel
}

TEST(Placement, AWindowsScaleIsThatOfTheDisplayHoldingItsCentre) {
    EXPECT_EQ(scale_at({1800, 100, 2200, 300}, mixed_desktop), 1.5);  // mostly right of the edge
    EXPECT_EQ(scale_at({-300, 100, 100, 300}, mixed_desktop), 1.25);  // mostly left of it
    EXPECT_EQ(scale_at({0, 5000, 10, 5010}, mixed_desktop), 1.0);     // off every display
}

// One 1920 x 1080 display at the program's scale, a toolkit at its own whole-number scale.
struct ToolkitCase {
    const char* what;
    double scale;
    int toolkit_scale;
    std::optional<LogicalPosition> position;
    LogicalSize size;
    ToolkitPlacement expected;
};

class ToolkitPlacementTest : public ::testing::TestWithParam<ToolkitCase> {};

TEST_P(ToolkitPlacementTest, PlacesSizesAndZoomsByTheProgramsScale) {
    const auto& c = GetParam();
    const std::vector<MonitorArea> display = {{{0, 0, 1920, 1080}, c.scale, true}};
    EXPECT_EQ(to_toolkit(c.position, c.size, display, c.toolkit_scale), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Placement, ToolkitPlacementTest,
    ::testing::Values(
        // Main (404 x 668 logical), placed by the system: 404 x 668 times the scale in physical pixels.
        ToolkitCase{"main at 100 %", 1.0, 1, std::nullopt, {404, 668}, {0, 0, 404, 668, 1.0, 1.0}},
        ToolkitCase{"main at 125 %, GTK at 1", 1.25, 1, std::nullopt, {404, 668}, {0, 0, 505, 835, 1.25, 1.25}},
        ToolkitCase{"main at 150 %, GTK at 1", 1.5, 1, std::nullopt, {404, 668}, {0, 0, 606, 1002, 1.5, 1.5}},
        ToolkitCase{"main at 200 %, GTK at 1", 2.0, 1, std::nullopt, {404, 668}, {0, 0, 808, 1336, 2.0, 2.0}},
        // GTK's own scale of 2 halves its units; the page is zoomed by what GTK does not scale.
        ToolkitCase{"main at 200 %, GTK at 2", 2.0, 2, std::nullopt, {404, 668}, {0, 0, 404, 668, 2.0, 1.0}},
        ToolkitCase{"main at 150 %, GTK at 2", 1.5, 2, std::nullopt, {404, 668}, {0, 0, 303, 501, 1.5, 0.75}},
        // The selector and the countdown cover the display: its logical size at its scale.
        ToolkitCase{"selector at 125 %", 1.25, 1, LogicalPosition{0, 0}, {1536, 864}, {0, 0, 1920, 1080, 1.25, 1.25}},
        ToolkitCase{"selector at 150 %", 1.5, 1, LogicalPosition{0, 0}, {1280, 720}, {0, 0, 1920, 1080, 1.5, 1.5}},
        ToolkitCase{
            "selector at 200 %, GTK at 2", 2.0, 2, LogicalPosition{0, 0}, {960, 540}, {0, 0, 960, 540, 2.0, 1.0}},
        // A border around a region drawn at physical (100, 200, 400 x 300), its band 26 px beyond it.
        ToolkitCase{"border at 125 %",
                    1.25,
                    1,
                    LogicalPosition{80 - 26, 160 - 26},
                    {320 + 52, 240 + 52},
                    {68, 168, 465, 365, 1.25, 1.25}},
        ToolkitCase{"border at 200 %, GTK at 2",
                    2.0,
                    2,
                    LogicalPosition{50 - 26, 100 - 26},
                    {200 + 52, 150 + 52},
                    {24, 74, 252, 202, 2.0, 1.0}},
        // Around a window whose frame starts on odd pixels, (101, 161, 490 x 225): GTK's units of
        // two pixels start on even ones, so the window takes the units that hold all of its
        // pixels, its band never narrower than 52 pixels (a unit wider where it cannot be exact).
        ToolkitCase{"border around odd pixels at 200 %, GTK at 2",
                    2.0,
                    2,
                    LogicalPosition{50.5 - 26, 80.5 - 26},
                    {245 + 52, 112.5 + 52},
                    {24, 54, 298, 165, 2.0, 1.0}},
        ToolkitCase{"border off the screen's corner at 200 %, GTK at 2",
                    2.0,
                    2,
                    LogicalPosition{-26.5, -26.5},
                    {960 + 52, 540 + 52},
                    {-27, -27, 1013, 593, 2.0, 1.0}}));

}  // namespace
}  // namespace quorvane::shell
