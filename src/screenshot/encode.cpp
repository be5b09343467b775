/*
 * Tries PNG first and encodes the same image again as JPEG only when the PNG exceeds the limit; an
 * encoder failure ends the attempt.
 */
#include "screenshot/encode.h"

#include "screenshot/image_codecs.h"

namespace quorvane::screenshot {

EncodeResult encode_screenshot(os::RgbaImage image, std::size_t max_png_bytes) {
    auto png = encode_png(image);
    if (!png) return std::unexpected(std::move(png.error()));
    // A PNG of exactly the limit is still kept.
    if (png->size() <= max_png_bytes) return EncodedScreenshot{std::move(*png), ImageFormat::png};
    auto jpeg = encode_jpeg_rgb(image, jpeg_quality);
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    return EncodedScreenshot{std::move(*jpeg), ImageFormat::jpeg};
}

support::runtime::Task<EncodeResult> encode_screenshot_task(os::RgbaImage image) {
    return support::runtime::runtime().spawn_blocking(
        [image = std::move(image)]() mutable { return encode_screenshot(std::move(image)); });
}

}  // namespace quorvane::screenshot
