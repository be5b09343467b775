#pragma once

// The image encoders behind screenshot encoding: PNG with our own strip-parallel writer over
// zlib, JPEG through libjpeg-turbo. Each takes the captured RGBA image as it is.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "os/screen_capture.h"

namespace quorvane::screenshot {

struct PngOptions {
    // How many strips of rows to deflate side by side; 0 picks by the image's size and the cores
    // the process may use (one strip on one core).
    std::size_t strips = 0;
};

// 8-bit RGBA (colour type 6), zlib's fastest level, the adaptive filter choice per row (the
// smallest sum of absolute differences), and no chunks beyond IHDR, IDAT and IEND. The strips
// are deflated in parallel on the runtime's blocking pool into one zlib stream; whatever the
// strip count, the image decodes to the same pixels.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png(const os::RgbaImage& image,
                                                                               PngOptions options = {});

// A baseline JPEG of the image's red, green and blue (alpha dropped) with the standard tables
// scaled to `quality` (1 to 100). The error is libjpeg-turbo's message.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgb(const os::RgbaImage& image,
                                                                                    int quality);

}  // namespace quorvane::screenshot
