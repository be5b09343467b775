#pragma once

// Encoding a screenshot for upload: a PNG, or a JPEG when the PNG would be too large. Runs on the
// runtime's blocking pool; the image is moved in, never copied.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "os/screen_capture.h"
#include "support/runtime.h"

namespace quorvane::screenshot {

// The largest PNG that is uploaded as PNG.
inline constexpr std::size_t max_png_upload_bytes = 6'200'000;
inline constexpr int jpeg_quality = 85;

enum class ImageFormat { png, jpeg };

struct EncodedScreenshot {
    std::vector<std::uint8_t> bytes;
    ImageFormat format = ImageFormat::png;
};

using EncodeResult = std::expected<EncodedScreenshot, std::string>;

// The PNG when it is at most `max_png_bytes` long, else a JPEG of the image without alpha; the
// error is the encoder's text.
[[nodiscard]] EncodeResult encode_screenshot(os::RgbaImage image, std::size_t max_png_bytes = max_png_upload_bytes);

// encode_screenshot as a task of the runtime's blocking pool.
[[nodiscard]] support::runtime::Task<EncodeResult> encode_screenshot_task(os::RgbaImage image);

}  // namespace quorvane::screenshot
