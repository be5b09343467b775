/*
 * Loads a pre-rendered PNG in stages, from file bytes to decoded RGBA to an RgbaImage, and returns
 * nullopt as soon as one stage fails.
 */
#include "bench_frames.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "kit/png_decode.h"
#include "support/environment.h"

namespace quorvane::bench {

std::optional<os::RgbaImage> web_page_frame(std::uint32_t width, std::uint32_t height) {
    const auto folder = support::environment_setting("QUORVANE_BENCH_FRAMES");
    if (!folder) return std::nullopt;
    std::ifstream in(std::filesystem::path(*folder) / fmt::format("web_page_{}x{}.png", width, height),
                     std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses stop this from parsing as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto decoded = test::decode_png_rgba(bytes);
    // The name alone proves nothing: a 1920x1080 picture saved as web_page_1280x720.png is refused
    // here.
    if (!decoded || decoded->width != width || decoded->height != height) return std::nullopt;
    auto image = os::RgbaImage::from_pixels(width, height, std::move(decoded->rgba));
    if (!image) return std::nullopt;
    return std::move(*image);
}

}  // namespace quorvane::bench
