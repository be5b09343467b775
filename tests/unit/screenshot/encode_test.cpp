// The screenshot encoder with the real libpng and libjpeg-turbo: what it writes decodes back to
// the captured pixels, and the PNG size limit picks the format.
#include <gtest/gtest.h>

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "os/sim/sim_desktop.h"
#include "screenshot/encode.h"
#include "screenshot/image_codecs.h"

namespace quorvane::screenshot {
namespace {

os::RgbaImage sim_capture(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    os::sim::SimDesktop desktop;
    auto image = desktop.capture_area(0x10001, x, y, w, h);
    if (!image) throw std::runtime_error(image.error().message);
    return std::move(*image);
}

os::RgbaImage noise(std::uint32_t w, std::uint32_t h, bool varied_alpha) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> pixels(std::size_t{4} * w * h);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (i % 4 == 3 && !varied_alpha) ? 255 : static_cast<std::uint8_t>(random());
    return std::move(*os::RgbaImage::from_pixels(w, h, std::move(pixels)));
}

struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int color_type = 0;
    std::vector<std::uint8_t> pixels;
};

DecodedPng decode_png(const std::vector<std::uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_NE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()), 0) << image.message;
    DecodedPng out;
    out.width = image.width;
    out.height = image.height;
    image.format = PNG_FORMAT_RGBA;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    EXPECT_NE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr), 0) << image.message;
    // Bit depth and colour type straight from IHDR (bytes 24 and 25 of the file).
    out.bit_depth = bytes.at(24);
    out.color_type = bytes.at(25);
    return out;
}

std::vector<std::string> chunk_types(const std::vector<std::uint8_t>& png) {
    std::vector<std::string> types;
    std::size_t at = 8;
    while (at + 8 <= png.size()) {
        const std::uint32_t length = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                                     (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
        types.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
        at += 12 + length;
    }
    return types;
}

TEST(EncodePng, DecodesBackToTheCapturedPixelsExactly) {
    // 600 x 300 of the synthetic screen crosses several 256-pixel tiles, so every filter has work.
    os::RgbaImage image = sim_capture(200, 700, 600, 300);
    const std::vector<std::uint8_t> captured = image.pixels();
    auto encoded = encode_screenshot(std::move(image));
    ASSERT_TRUE(encoded.has_value()) << encoded.error();
    EXPECT_EQ(encoded->format, ImageFormat::png);
    const DecodedPng decoded = decode_png(encoded->bytes);
    EXPECT_EQ(decoded.width, 600u);
    EXPECT_EQ(decoded.height, 300u);
    EXPECT_EQ(decoded.bit_depth, 8);
    EXPECT_EQ(decoded.color_type, 6) << "RGBA";
    EXPECT_TRUE(decoded.pixels == captured);
    EXPECT_EQ(chunk_types(encoded->bytes), (std::vector<std::string>{"IHDR", "IDAT", "IEND"})) << "no metadata";
}

TEST(EncodePng, KeepsAlphaAsCaptured) {
    os::RgbaImage image = noise(33, 17, true);
    const std::vector<std::uint8_t> captured = image.pixels();
    auto png = encode_png(image);
    ASSERT_TRUE(png.has_value()) << png.error();
    EXPECT_TRUE(decode_png(*png).pixels == captured);
}

TEST(EncodePng, AnEmptyImageIsTheEncodersError) {
    auto encoded = encode_screenshot(os::RgbaImage{});
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error(), "Invalid IHDR data") << "libpng's own message";
}

TEST(EncodeScreenshot, PngOfExactlyTheLimitStaysOneByteMoreBecomesJpeg) {
    const os::RgbaImage probe = noise(64, 48, false);
    const auto png = encode_png(probe);
    ASSERT_TRUE(png.has_value());
    const std::size_t size = png->size();

    auto at_limit = encode_screenshot(noise(64, 48, false), size);
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(at_limit->format, ImageFormat::png);
    EXPECT_EQ(at_limit->bytes, *png);

    auto over = encode_screenshot(noise(64, 48, false), size - 1);
    ASSERT_TRUE(over.has_value());
    EXPECT_EQ(over->format, ImageFormat::jpeg);
    EXPECT_EQ(over->bytes, *encode_jpeg_rgb(probe, kJpegQuality));
}

TEST(EncodeScreenshot, LargeCaptureBecomesABaselineJpegOnTheBlockingPool) {
    // A full-HD capture of noise compresses to more than 6,200,000 bytes as PNG.
    os::RgbaImage image = noise(1920, 1080, true);
    auto encoded = encode_screenshot_task(std::move(image)).join();
    ASSERT_TRUE(encoded.has_value());
    ASSERT_TRUE(encoded->has_value()) << encoded->error();
    const EncodedScreenshot& jpeg = **encoded;
    EXPECT_EQ(jpeg.format, ImageFormat::jpeg);
    ASSERT_GT(jpeg.bytes.size(), 4u);
    EXPECT_EQ(jpeg.bytes[0], 0xFF);
    EXPECT_EQ(jpeg.bytes[1], 0xD8);
    // Baseline: a SOF0 frame header and no progressive (SOF2) one.
    bool baseline = false;
    bool progressive = false;
    for (std::size_t i = 0; i + 1 < jpeg.bytes.size(); ++i) {
        if (jpeg.bytes[i] != 0xFF) continue;
        baseline = baseline || jpeg.bytes[i + 1] == 0xC0;
        progressive = progressive || jpeg.bytes[i + 1] == 0xC2;
        if (jpeg.bytes[i + 1] == 0xDA) break;  // start of scan: the headers are over
    }
    EXPECT_TRUE(baseline);
    EXPECT_FALSE(progressive);

    tjhandle decompressor = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    EXPECT_EQ(tjDecompressHeader3(decompressor, jpeg.bytes.data(), jpeg.bytes.size(), &width, &height, &subsampling,
                                  &colorspace),
              0);
    tjDestroy(decompressor);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
}

TEST(EncodeScreenshot, JpegCarriesTheColoursAndIgnoresAlpha) {
    // The synthetic screen with a random alpha: a JPEG that read alpha as colour, or swapped the
    // channels, would come back far off.
    std::vector<std::uint8_t> pixels = sim_capture(0, 0, 512, 256).pixels();
    std::mt19937 random(3);
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = static_cast<std::uint8_t>(random());
    const std::vector<std::uint8_t> captured = pixels;
    auto encoded = encode_screenshot(std::move(*os::RgbaImage::from_pixels(512, 256, std::move(pixels))), 0);
    ASSERT_TRUE(encoded.has_value()) << encoded.error();
    ASSERT_EQ(encoded->format, ImageFormat::jpeg);

    tjhandle decompressor = tjInitDecompress();
    std::vector<std::uint8_t> rgb(std::size_t{3} * 512 * 256);
    ASSERT_EQ(tjDecompress2(decompressor, encoded->bytes.data(), encoded->bytes.size(), rgb.data(), 512, 0, 256,
                            TJPF_RGB, 0),
              0);
    tjDestroy(decompressor);
    double error = 0;
    for (std::size_t p = 0; p < std::size_t{512} * 256; ++p)
        for (int c = 0; c < 3; ++c) error += std::abs(int{rgb[3 * p + c]} - int{captured[4 * p + c]});
    EXPECT_LT(error / (3.0 * 512 * 256), 4.0);
}

TEST(RgbaImage, RejectsAPixelBufferOfTheWrongSizeAndMovesWithoutCopying) {
    EXPECT_FALSE(os::RgbaImage::from_pixels(2, 2, std::vector<std::uint8_t>(15)).has_value());
    auto image = os::RgbaImage::from_pixels(2, 2, std::vector<std::uint8_t>(16, 9));
    ASSERT_TRUE(image.has_value());
    const std::uint8_t* data = image->pixels().data();
    os::RgbaImage moved = std::move(*image);
    EXPECT_EQ(moved.pixels().data(), data);
    EXPECT_EQ(image->width(), 0u);
    EXPECT_TRUE(image->pixels().empty());
    static_assert(!std::is_copy_constructible_v<os::RgbaImage>);
}

}  // namespace
}  // namespace quorvane::screenshot
