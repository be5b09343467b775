/*
 * Draws the round badge as RGBA pixels from plain geometry. For each pixel, draw_badge_icon takes
 * 16 points, scales them to the 32-unit grid and asks sample for the colour there: clear outside
 * the disc, then white for the arrow and rays, then the shading. The averaged points become the
 * pixel. The one thing kept between calls is the icon that default_window_icon draws on first use.
 */
#include "config/window_icon.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvane::config {
namespace {

struct Point {
    double x;
    double y;
};

// The drawing is laid out on a 32-unit grid and scaled to the requested size.
constexpr double grid = 32.0;
constexpr Point pointer_tip{11.5, 10.5};
constexpr std::array<Point, 7> pointer{{
    {11.5, 10.5},
    {11.5, 24.0},
    {14.8, 20.9},
    {17.3, 26.2},
    {19.9, 25.0},
    {17.4, 19.8},
    {22.0, 19.5},
}};

// Even-odd rule: each edge crossed to the right of p flips the answer. Comparing both ends with
// the same test skips horizontal edges, so the division never has b.y equal to a.y.
bool inside_polygon(Point p) {
    bool inside = false;
    for (size_t i = 0, j = pointer.size() - 1; i < pointer.size(); j = i++) {
        const Point a = pointer[i];
        const Point b = pointer[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
}

// t is the nearest point's place along the segment, held to 0..1 so that a point past an end is
// measured to that end. a and b must differ, or the division is 0 / 0.
double distance_to_segment(Point p, Point a, Point b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool on_ray(Point p) {
    // Three rays fanning out from the tip: to the left, the upper left and upwards.
    constexpr double pi = 3.14159265358979323846;
    // y grows downwards, so 270 degrees, with sine -1, points up.
    for (double degrees : {180.0, 225.0, 270.0}) {
        const double angle = degrees * pi / 180.0;
        const Point from{pointer_tip.x + 3.2 * std::cos(angle), pointer_tip.y + 3.2 * std::sin(angle)};
        const Point to{pointer_tip.x + 6.4 * std::cos(angle), pointer_tip.y + 6.4 * std::sin(angle)};
        if (distance_to_segment(p, from, to) <= 0.85) return true;
    }
    return false;
}

struct Sample {
    double r, g, b, a;
};

Sample sample(Point p) {
    const double radius = 15.0;
    if (std::hypot(p.x - 16.0, p.y - 16.0) > radius) return {0, 0, 0, 0};
    if (inside_polygon(p) || on_ray(p)) return {255, 255, 255, 255};
    // Magenta at the upper left to violet at the lower right.
    const double t = std::clamp((p.x + p.y - 2.0) / 60.0, 0.0, 1.0);
    // At the centre t is (16 + 16 - 2) / 60 = 0.5, which gives 170.5, 64, 238.
    return {217 + (124 - 217) * t, 70 + (58 - 70) * t, 239 + (237 - 239) * t, 255};
}

}  // namespace

RgbaImage draw_badge_icon(int size) {
    RgbaImage image{size, size, std::vector<std::uint8_t>(static_cast<size_t>(size) * size * 4)};
    constexpr int sub = 4;  // 4x4 supersampling for smooth edges
    const double unit = grid / size;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < sub; ++sy) {
                for (int sx = 0; sx < sub; ++sx) {
                    const Sample s = sample({(x + (sx + 0.5) / sub) * unit, (y + (sy + 0.5) / sub) * unit});
                    // Weighting by alpha keeps clear samples from darkening the edge: 8 white and
                    // 8 clear ones give colour 255 and alpha 127.5, rounded to 128.
                    r += s.r * s.a;
                    g += s.g * s.a;
                    b += s.b * s.a;
                    a += s.a;
                }
            }
            std::uint8_t* px = &image.pixels[(static_cast<size_t>(y) * size + x) * 4];
            if (a > 0) {
                px[0] = static_cast<std::uint8_t>(std::lround(r / a));
                px[1] = static_cast<std::uint8_t>(std::lround(g / a));
                px[2] = static_cast<std::uint8_t>(std::lround(b / a));
            }
            px[3] = static_cast<std::uint8_t>(std::lround(a / (sub * sub)));
        }
    }
    return image;
}

const RgbaImage& default_window_icon() {
    static const RgbaImage icon = draw_badge_icon(32);
    return icon;
}

}  // namespace quorvane::config
