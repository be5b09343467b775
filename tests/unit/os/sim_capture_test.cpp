// The simulated desktop's screen capture: every captured pixel is the desktop's test pattern at
// that desktop position, whatever the monitor's place and the area's size (the pattern is made a
// run at a time, so areas that start, end or cross where the pattern's blocks meet matter most).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "os/sim/sim_desktop.h"
#include "os/sim/sim_screen_capture.h"

namespace quorvane::os::sim {
namespace {

// The monitor's position is signed because a monitor may lie left of or above the desktop's
// origin. x and y count from the monitor's own corner, so the desktop position is the sum of the
// two.
struct AreaCase {
    std::string name;
    std::int32_t monitor_x;
    std::int32_t monitor_y;
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t width;
    std::uint32_t height;
    friend void PrintTo(const AreaCase& c, std::ostream* out) { *out << c.name; }
};

class SimCapture : public ::testing::TestWithParam<AreaCase> {};

// Captures the area and compares it byte by byte with pixel_at, which gives the pattern for a
// single position and so serves as the reference for the capture's faster way.
TEST_P(SimCapture, EveryPixelIsThePatternAtItsDesktopPosition) {
    const AreaCase& c = GetParam();
    const auto desktop = std::make_shared<SimDesktop>();
    SimScreenCapture capture(desktop);
    SimMonitor monitor;
    monitor.handle = 0x20001;
    monitor.x = c.monitor_x;
    monitor.y = c.monitor_y;
    monitor.width = 1920;
    monitor.height = 1080;
    // The monitor is set after the capture object was made, so the capture has to look it up in
    // the desktop when it is asked for an area.
    desktop->set_monitors({monitor});

    auto image = capture.capture_area(monitor.handle, c.x, c.y, c.width, c.height);
    ASSERT_TRUE(image) << image.error().message;
    // Both sizes are asserted before the loops because the index into the pixels below relies on
    // them.
    ASSERT_EQ(image->width(), c.width);
    ASSERT_EQ(image->height(), c.height);
    const auto& pixels = image->pixels();
    for (std::uint32_t row = 0; row < c.height; ++row) {
        for (std::uint32_t column = 0; column < c.width; ++column) {
            // Widened to 64 bits before adding. In 32 bits the signed monitor position would turn
            // unsigned: -1920 + 1000 would give 4294966376 instead of -920.
            const auto expected =
                SimDesktop::pixel_at(std::int64_t{c.monitor_x} + c.x + column, std::int64_t{c.monitor_y} + c.y + row);
            // Rows follow each other without padding, four bytes to a pixel. In an area 3 wide,
            // row 1, column 2 starts at (1 * 3 + 2) * 4 = 20.
            const std::size_t at = (std::size_t{row} * c.width + column) * 4;
            for (std::size_t byte = 0; byte < 4; ++byte) {
                // ASSERT stops at the first wrong byte; the whole monitor has over eight million,
                // and a shifted pattern would report nearly as many failures.
                ASSERT_EQ(pixels[at + byte], expected[byte]) << "pixel (" << column << ", " << row << ") byte " << byte;
            }
        }
    }
}

// Blocks meet between 255 and 256. An area from 255 of width 3 crosses after its first column,
// while one from 250 of width 6 ends exactly on 255. The monitor at (-1920, -300) puts its area at
// columns -920 to -21 and rows -100 to 99, so negative positions and the step over zero are
// covered as well.
INSTANTIATE_TEST_SUITE_P(Areas, SimCapture,
                         ::testing::Values(AreaCase{"whole_monitor_at_origin", 0, 0, 0, 0, 1920, 1080},
                                           AreaCase{"one_pixel", 0, 0, 700, 300, 1, 1},
                                           AreaCase{"one_column_across_block_rows", 0, 0, 255, 200, 1, 120},
                                           AreaCase{"starts_on_a_blocks_last_column", 0, 0, 255, 10, 3, 2},
                                           AreaCase{"ends_on_a_blocks_last_column", 0, 0, 250, 10, 6, 2},
                                           AreaCase{"crosses_several_blocks", 0, 0, 3, 250, 777, 13},
                                           AreaCase{"monitor_left_of_and_above_the_origin", -1920, -300, 1000, 200, 900,
                                                    200},
                                           AreaCase{"monitor_off_block_boundaries", -77, 13, 0, 0, 600, 40}),
                         [](const ::testing::TestParamInfo<AreaCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane::os::sim
