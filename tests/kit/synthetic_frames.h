// A deterministic synthetic desktop at any size: a softly noisy wallpaper, overlapping windows
// with title bars and lines of text-like glyphs, and a task bar with icons. What tests and
// benchmarks encode as a realistic screenshot (flat areas, sharp edges, fine detail).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "os/screen_capture.h"

namespace quorvane::test {

namespace synthetic_detail {

inline std::uint64_t mix(std::uint64_t v) {
    v += 0x9E3779B97F4A7C15ull;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    return v ^ (v >> 31);
}

struct Canvas {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> pixels;

    void fill(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint32_t rgb) {
        const std::int64_t x0 = std::max<std::int64_t>(0, x), y0 = std::max<std::int64_t>(0, y);
        const std::int64_t x1 = std::min<std::int64_t>(width, x + w), y1 = std::min<std::int64_t>(height, y + h);
        for (std::int64_t row = y0; row < y1; ++row)
            for (std::int64_t col = x0; col < x1; ++col) set(col, row, rgb);
    }
    void set(std::int64_t x, std::int64_t y, std::uint32_t rgb) {
        std::uint8_t* p = pixels.data() + 4 * (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x));
        p[0] = static_cast<std::uint8_t>(rgb >> 16);
        p[1] = static_cast<std::uint8_t>(rgb >> 8);
        p[2] = static_cast<std::uint8_t>(rgb);
        p[3] = 255;
    }
};

// Lines of words of 5 x 7 glyphs (each glyph a pattern picked by its character), `scale` pixels
// per dot.
inline void text_block(Canvas& canvas, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, int scale,
                       std::uint64_t seed, std::uint32_t ink) {
    const std::int64_t advance = 6 * scale, line = 12 * scale;
    for (std::int64_t ly = 0, n = 0; ly + 8 * scale <= h; ly += line, ++n) {
        const std::uint64_t line_seed = mix(seed + static_cast<std::uint64_t>(n));
        const std::int64_t length = w * static_cast<std::int64_t>(55 + line_seed % 45) / 100;
        for (std::int64_t cx = 0, c = 0; cx + advance <= length; cx += advance, ++c) {
            const std::uint64_t ch = mix(line_seed + static_cast<std::uint64_t>(c));
            if (ch % 7 == 0) continue;  // a space between words
            const std::uint64_t glyph = mix(ch % 64);
            for (int gy = 0; gy < 7; ++gy)
                for (int gx = 0; gx < 5; ++gx)
                    if ((glyph >> (gy * 5 + gx)) & 1)
                        canvas.fill(x + cx + gx * scale, y + ly + gy * scale, scale, scale, ink);
        }
    }
}

}  // namespace synthetic_detail

inline os::RgbaImage synthetic_desktop(std::uint32_t width, std::uint32_t height, std::uint64_t seed = 1) {
    using synthetic_detail::mix;
    synthetic_detail::Canvas canvas{width, height, std::vector<std::uint8_t>(std::size_t{4} * width * height)};
    // Interface scale: 100 % at 1080 rows, 200 % at 2160.
    const int s = std::max<int>(1, static_cast<int>(height / 1080));

    // Wallpaper: a diagonal blue-to-teal gradient with a little noise, as a photo would have.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint64_t noise = mix(seed ^ (std::uint64_t{y} << 32 | x)) % 7;
            const std::uint32_t t =
                static_cast<std::uint32_t>((std::uint64_t{x} + y) * 255 / (std::uint64_t{width} + height));
            const std::uint32_t r = 20 + t / 8 + static_cast<std::uint32_t>(noise);
            const std::uint32_t g = 60 + t / 2 + static_cast<std::uint32_t>(noise);
            const std::uint32_t b = 120 + t / 3 + static_cast<std::uint32_t>(noise);
            canvas.set(x, y, (r << 16) | (g << 8) | b);
        }

    // Windows, back to front, in proportion to the screen.
    const std::int64_t W = width, H = height;
    struct Frame {
        std::int64_t x, y, w, h;
        std::uint32_t client;
    };
    const Frame frames[] = {{W * 5 / 100, H * 6 / 100, W * 55 / 100, H * 60 / 100, 0xFFFFFF},
                            {W * 40 / 100, H * 20 / 100, W * 52 / 100, H * 62 / 100, 0xF3F4F6},
                            {W * 15 / 100, H * 45 / 100, W * 35 / 100, H * 40 / 100, 0x1E1E2E}};
    std::uint64_t window_seed = mix(seed);
    for (const Frame& f : frames) {
        window_seed = mix(window_seed);
        const std::int64_t title = 32 * s;
        canvas.fill(f.x - s, f.y - s, f.w + 2 * s, f.h + 2 * s, 0x6B7280);  // border
        canvas.fill(f.x, f.y, f.w, title, 0x2D3748);
        synthetic_detail::text_block(canvas, f.x + 12 * s, f.y + 12 * s, f.w / 3, 10 * s, s, window_seed, 0xE5E7EB);
        for (int button = 0; button < 3; ++button)
            canvas.fill(f.x + f.w - (button + 1) * 40 * s, f.y + 8 * s, 16 * s, 16 * s, 0xA0AEC0);
        canvas.fill(f.x, f.y + title, f.w, f.h - title, f.client);
        const std::uint32_t ink = f.client == 0x1E1E2E ? 0x9CDCFE : 0x1F2937;
        // A side bar, a tool bar of buttons, then the text.
        canvas.fill(f.x, f.y + title, f.w / 5, f.h - title, f.client == 0x1E1E2E ? 0x252536 : 0xE5E7EB);
        synthetic_detail::text_block(canvas, f.x + 10 * s, f.y + title + 14 * s, f.w / 5 - 20 * s, f.h - title - 28 * s,
                                     s, window_seed + 7, ink);
        for (int b = 0; b < 5; ++b)
            canvas.fill(f.x + f.w / 5 + 16 * s + b * 90 * s, f.y + title + 12 * s, 80 * s, 28 * s,
                        b == 0 ? 0x2563EB : 0xD1D5DB);
        synthetic_detail::text_block(canvas, f.x + f.w / 5 + 16 * s, f.y + title + 56 * s, f.w * 4 / 5 - 32 * s,
                                     f.h - title - 72 * s, s, window_seed + 13, ink);
    }

    // Task bar with icons.
    const std::int64_t bar = 48 * s;
    canvas.fill(0, H - bar, W, bar, 0x111827);
    for (int i = 0; i < 12; ++i) {
        const std::uint64_t colour = mix(seed + 100 + static_cast<std::uint64_t>(i));
        canvas.fill(16 * s + i * 48 * s, H - bar + 8 * s, 32 * s, 32 * s,
                    static_cast<std::uint32_t>(colour & 0xFFFFFF) | 0x404040);
    }
    synthetic_detail::text_block(canvas, W - 120 * s, H - bar + 14 * s, 100 * s, 20 * s, s, seed + 200, 0xF9FAFB);
    return std::move(*os::RgbaImage::from_pixels(width, height, std::move(canvas.pixels)));
}

}  // namespace quorvane::test
