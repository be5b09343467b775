#pragma once

#include <cstdint>
#include <vector>

namespace quorvane::config {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // red, green, blue, alpha; rows from the top
};

// The program's badge: a circle shaded from magenta (upper left) to violet (lower right) with a
// white arrow pointer pointing to the upper left and short white rays around its tip.
RgbaImage draw_badge_icon(int size);

// The shell's default window icon: the badge at 32 by 32.
const RgbaImage& default_window_icon();

}  // namespace quorvane::config
