// Decodes a PNG into 8-bit RGBA with libpng's simplified API, for tests that check which pixels
// an uploaded screenshot holds.
#pragma once

#include <png.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvane::test {

struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom
};

// None when the bytes are not a PNG libpng can read.
inline std::optional<DecodedImage> decode_png_rgba(std::string_view bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    DecodedImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

}  // namespace quorvane::test
