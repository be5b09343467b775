/*
 * Builds images whose byte count matches their size, and keeps that match through moves by leaving
 * the source an empty 0 x 0 image.
 */
#include "os/screen_capture.h"

#include <fmt/format.h>

namespace quorvane::os {

std::expected<RgbaImage, std::string> RgbaImage::from_pixels(std::uint32_t width, std::uint32_t height,
                                                             std::vector<std::uint8_t> pixels) {
    // The 64-bit 4 comes first so that the product is not cut to 32 bits, where 65536 x 65536
    // would give 0.
    const auto expected_size = std::uint64_t{4} * width * height;
    if (pixels.size() != expected_size)
        return std::unexpected(fmt::format("an RGBA image of {} x {} needs {} bytes, not {}", width, height,
                                           expected_size, pixels.size()));
    return RgbaImage(width, height, std::move(pixels));
}

RgbaImage::RgbaImage(RgbaImage&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      pixels_(std::move(other.pixels_)) {
    other.pixels_.clear();
}

RgbaImage& RgbaImage::operator=(RgbaImage&& other) noexcept {
    // Without this test a self-move would keep the size but clear the pixels.
    if (this != &other) {
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        pixels_ = std::move(other.pixels_);
        other.pixels_.clear();
    }
    return *this;
}

}  // namespace quorvane::os
