#pragma once

// The image encoders behind screenshot encoding: PNG through libpng/zlib, JPEG through
// libjpeg-turbo. Each takes the captured RGBA image as it is.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "os/screen_capture.h"

namespace quorvane::screenshot {

// 8-bit RGBA (colour type 6), zlib's fastest level, the adaptive filter choice per row, and no
// chunks beyond IHDR, IDAT and IEND. The error is libpng's message.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png(const os::RgbaImage& image);

// A baseline JPEG of the image's red, green and blue (alpha dropped) with the standard tables
// scaled to `quality` (1 to 100). The error is libjpeg-turbo's message.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgb(const os::RgbaImage& image,
                                                                                   int quality);

}  // namespace quorvane::screenshot
