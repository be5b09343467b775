// The screenshot encoder: the PNG it writes decodes back with libpng to the captured pixels for
// every kind and size of frame and every strip count, its filtered rows are those libpng itself
// would choose, and the PNG size limit picks the format (JPEG through the real libjpeg-turbo).
#include <gtest/gtest.h>

#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kit/png_reference.h"
#include "kit/synthetic_frames.h"
#include "os/sim/sim_desktop.h"
#include "os/sim/sim_screen_capture.h"
#include "screenshot/encode.h"
#include "screenshot/image_codecs.h"

namespace quorvane::screenshot {
namespace {

// Each call builds its own simulated desktop, so captures share no state between tests. A failed
// capture becomes an exception carrying the capture's message, which gtest reports as a failure,
// instead of a dereferenced error value.
os::RgbaImage sim_capture(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    os::sim::SimScreenCapture capture(std::make_shared<os::sim::SimDesktop>());
    auto image = capture.capture_area(0x10001, x, y, w, h);
    if (!image) throw std::runtime_error(image.error().message);
    return std::move(*image);
}

// The fixed seed makes two calls with the same arguments return identical pixels. Tests rely on
// this: an image can only be moved, so they call again for a second copy of one they gave away.
os::RgbaImage noise(std::uint32_t w, std::uint32_t h, bool varied_alpha) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> pixels(std::size_t{4} * w * h);
    // With varied_alpha false the alpha byte is 255 and draws no random number, so the colours
    // also differ from those of the varied image.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (i % 4 == 3 && !varied_alpha) ? 255 : static_cast<std::uint8_t>(random());
    // The buffer holds exactly four bytes for each pixel, the only size from_pixels accepts, so
    // the result is dereferenced unchecked.
    return std::move(*os::RgbaImage::from_pixels(w, h, std::move(pixels)));
}

struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int color_type = 0;
    std::vector<std::uint8_t> pixels;
};

// Reads through libpng's simplified API, which converts whatever the file holds to 8-bit RGBA. The
// decoded pixels therefore say nothing about the stored format, and depth and colour type are
// taken from the raw bytes.
DecodedPng decode_png(const std::vector<std::uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_NE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()), 0) << image.message;
    DecodedPng out;
    out.width = image.width;
    out.height = image.height;
    // The output format has to be set between the two read calls: PNG_IMAGE_SIZE computes the
    // buffer size from it, and the second call converts to it.
    image.format = PNG_FORMAT_RGBA;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    EXPECT_NE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr), 0) << image.message;
    // Bit depth and colour type straight from IHDR (bytes 24 and 25 of the file).
    out.bit_depth = bytes.at(24);
    out.color_type = bytes.at(25);
    return out;
}

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
    bool crc_ok = false;
};

// PNG integers are big-endian: the bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258.
std::uint32_t read_u32(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

// Walks the file chunk by chunk without libpng, so chunk order, checksums and raw IDAT data can be
// tested directly. A chunk that runs past the end stops the walk, and those before it are still
// returned.
std::vector<Chunk> chunks(const std::vector<std::uint8_t>& png) {
    std::vector<Chunk> out;
    // The first chunk follows the 8-byte PNG signature.
    std::size_t at = 8;
    // Twelve bytes are the least a chunk takes: 4 for the length, 4 for the type and 4 for the
    // CRC, with no data.
    while (at + 12 <= png.size()) {
        const std::uint32_t length = read_u32(&png[at]);
        if (at + 12 + length > png.size()) break;
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
        chunk.data.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        // The CRC covers the type and the data but not the length field, hence the start at at + 4
        // and the 4 + length bytes.
        chunk.crc_ok = crc32(0L, &png[at + 4], 4 + length) == read_u32(&png[at + 8 + length]);
        out.push_back(std::move(chunk));
        at += 12 + length;
    }
    return out;
}

std::vector<std::string> chunk_types(const std::vector<std::uint8_t>& png) {
    std::vector<std::string> types;
    for (const Chunk& chunk : chunks(png)) types.push_back(chunk.type);
    return types;
}

// The filtered rows of the IDAT data, inflated with zlib; none unless the data is one complete
// zlib stream (its Adler-32 checked) with nothing after it.
std::optional<std::vector<std::uint8_t>> inflate_idat(const std::vector<std::uint8_t>& png, std::size_t expected) {
    std::vector<std::uint8_t> stream;
    for (const Chunk& chunk : chunks(png))
        if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    // The spare byte exposes a stream that is too long: it would write expected + 1 bytes and fail
    // the total_out comparison below.
    std::vector<std::uint8_t> out(expected + 1);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // All input and enough room for the output are there at once, so a single Z_FINISH call must
    // reach the end of the stream; any other status means broken or truncated data.
    const int status = inflate(&z, Z_FINISH);
    const bool whole = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == expected;
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    out.resize(expected);
    return out;
}

// Every pixel is the same, so whole rows repeat and the compressor meets its longest matches.
os::RgbaImage flat(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> pixels(std::size_t{4} * w * h);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 30;
        pixels[i + 1] = 144;
        pixels[i + 2] = 255;
        pixels[i + 3] = 200;
    }
    return std::move(*os::RgbaImage::from_pixels(w, h, std::move(pixels)));
}

enum class Kind { desktop, sim_screen, noise_with_alpha, flat_colour };

// Builds the picture for one row of encode_cases. The return after the switch is reached only by a
// value outside the enumeration.
os::RgbaImage frame(Kind kind, std::uint32_t w, std::uint32_t h) {
    switch (kind) {
        case Kind::desktop: return test::synthetic_desktop(w, h);
        case Kind::sim_screen: return sim_capture(0, 0, w, h);
        case Kind::noise_with_alpha: return noise(w, h, true);
        case Kind::flat_colour: return flat(w, h);
    }
    return {};
}

struct EncodeCase {
    const char* name;
    Kind kind;
    std::uint32_t width;
    std::uint32_t height;
};

// The smallest frames lack neighbours that PNG filters predict from: a single row has none above
// it, a single column none to its left. The odd sizes keep strips from dividing the rows evenly.
const EncodeCase encode_cases[] = {
    {"one pixel", Kind::noise_with_alpha, 1, 1},
    {"odd width, few rows", Kind::noise_with_alpha, 3, 5},
    {"one row", Kind::desktop, 1001, 1},
    {"one column", Kind::sim_screen, 1, 333},
    {"odd sizes, desktop", Kind::desktop, 641, 479},
    {"odd sizes, tiles", Kind::sim_screen, 600, 301},
    {"flat colour", Kind::flat_colour, 257, 129},
    {"noise with alpha", Kind::noise_with_alpha, 777, 555},
    {"4K desktop", Kind::desktop, 3840, 2160},
};

TEST(EncodePng, DecodesBackToEveryFrameExactlyWithTheRowsLibpngWouldFilter) {
    for (const EncodeCase& c : encode_cases) {
        SCOPED_TRACE(c.name);
        const os::RgbaImage image = frame(c.kind, c.width, c.height);
        // Each filtered row is one filter-type byte and four bytes per pixel: a 3 by 5 frame gives
        // (4 * 3 + 1) * 5 = 65 bytes.
        const std::size_t filtered_size = (std::size_t{4} * c.width + 1) * c.height;
        const auto reference = test::encode_png_with_libpng(image);
        ASSERT_TRUE(reference.has_value());
        const auto reference_rows = inflate_idat(*reference, filtered_size);
        ASSERT_TRUE(reference_rows.has_value());
        // 0: as many strips as the machine gives; then one strip, a few, and more than rows.
        for (const std::size_t strips : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{c.height} + 5}) {
            if (c.height > 1000 && strips != 0) continue;  // the large frame once is enough
            SCOPED_TRACE(::testing::Message() << strips << " strips");
            const auto png = encode_png(image, {.strips = strips});
            ASSERT_TRUE(png.has_value()) << png.error();
            const DecodedPng decoded = decode_png(*png);
            EXPECT_EQ(decoded.width, c.width);
            EXPECT_EQ(decoded.height, c.height);
            EXPECT_EQ(decoded.bit_depth, 8);
            EXPECT_EQ(decoded.color_type, 6) << "RGBA";
            EXPECT_TRUE(decoded.pixels == image.pixels()) << "pixel for pixel";
            EXPECT_EQ(chunk_types(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"})) << "no metadata";
            for (const Chunk& chunk : chunks(*png)) EXPECT_TRUE(chunk.crc_ok) << chunk.type;
            const auto rows = inflate_idat(*png, filtered_size);
            ASSERT_TRUE(rows.has_value()) << "one zlib stream with its Adler-32";
            // The comparison is on the inflated rows, because the compressed bytes may differ with
            // the strip count while the filter choice and the filtered values may not.
            EXPECT_TRUE(*rows == *reference_rows) << "each row filtered as libpng chooses";
        }
    }
}

TEST(EncodePng, StripsCostNextToNothingInSize) {
    // Each strip restarts the compressor's history; a screenshot stays within 5 % of libpng's.
    const os::RgbaImage image = test::synthetic_desktop(1920, 1080);
    const auto reference = test::encode_png_with_libpng(image);
    ASSERT_TRUE(reference.has_value());
    // One strip gives the encoder's own baseline; sixteen adds the cost of the restarts, and both
    // must meet the same bound.
    for (const std::size_t strips : {std::size_t{1}, std::size_t{16}}) {
        const auto png = encode_png(image, {.strips = strips});
        ASSERT_TRUE(png.has_value()) << png.error();
        EXPECT_LE(static_cast<double>(png->size()), 1.05 * static_cast<double>(reference->size())) << strips;
    }
}

TEST(EncodePng, FinishesWhenEveryBlockingThreadIsEncoding) {
    // More encoders at once than the blocking pool has threads: each does its own strips when no
    // helper is free, so none waits on work that cannot start.
    std::vector<support::runtime::Task<EncodeResult>> tasks;
    for (std::uint64_t i = 0; i < 12; ++i)
        tasks.push_back(encode_screenshot_task(test::synthetic_desktop(800, 600, i)));
    for (std::uint64_t i = 0; i < 12; ++i) {
        // Two results are nested here: the outer one is that of joining the task, the inner one is
        // the encoder's.
        auto encoded = tasks[i].join();
        ASSERT_TRUE(encoded.has_value());
        ASSERT_TRUE(encoded->has_value()) << encoded->error();
        // The frame was moved into its task, so it is generated again from the same seed i. The
        // differing seeds would also reveal results swapped between tasks.
        EXPECT_TRUE(decode_png((*encoded)->bytes).pixels == test::synthetic_desktop(800, 600, i).pixels());
    }
}

TEST(EncodePng, AnEmptyImageIsTheEncodersError) {
    // A default image has no width or height, and libpng refuses such a header. Its message must
    // reach the caller as an error value.
    auto encoded = encode_screenshot(os::RgbaImage{});
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error(), "Invalid IHDR data");
}

// The limit is inclusive. The PNG is first encoded without one to learn its exact size, and that
// size and one byte less are then used as limits.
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
    // The fallback must give the same bytes as encoding the probe directly at jpeg_quality, so
    // nothing of the rejected PNG attempt affects it.
    EXPECT_EQ(over->bytes, *encode_jpeg_rgb(probe, jpeg_quality));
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
    // FF D8 is the start-of-image marker that opens every JPEG.
    EXPECT_EQ(jpeg.bytes[0], 0xFF);
    EXPECT_EQ(jpeg.bytes[1], 0xD8);
    // Baseline: a SOF0 frame header and no progressive (SOF2) one.
    bool baseline = false;
    bool progressive = false;
    // A marker is FF followed by its code, so the scan looks at pairs of bytes and stops one short
    // of the end.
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
    // A copy for the comparison, taken before the buffer is moved into the image.
    const std::vector<std::uint8_t> captured = pixels;
    // No PNG fits a limit of 0, so even this small frame is encoded as JPEG.
    auto encoded = encode_screenshot(std::move(*os::RgbaImage::from_pixels(512, 256, std::move(pixels))), 0);
    ASSERT_TRUE(encoded.has_value()) << encoded.error();
    ASSERT_EQ(encoded->format, ImageFormat::jpeg);

    tjhandle decompressor = tjInitDecompress();
    std::vector<std::uint8_t> rgb(std::size_t{3} * 512 * 256);
    // The pitch of 0 tells libjpeg-turbo that the rows are packed without padding, which matches
    // the size of rgb.
    ASSERT_EQ(
        tjDecompress2(decompressor, encoded->bytes.data(), encoded->bytes.size(), rgb.data(), 512, 0, 256, TJPF_RGB, 0),
        0);
    tjDestroy(decompressor);
    double error = 0;
    for (std::size_t p = 0; p < std::size_t{512} * 256; ++p)
        for (int c = 0; c < 3; ++c) error += std::abs(int{rgb[3 * p + c]} - int{captured[4 * p + c]});
    // This is the mean difference per channel on the 0 to 255 scale; lossy compression stays below
    // 4.
    EXPECT_LT(error / (3.0 * 512 * 256), 4.0);
}

TEST(RgbaImage, RejectsAPixelBufferOfTheWrongSizeAndMovesWithoutCopying) {
    // A 2 by 2 image needs 2 * 2 * 4 = 16 bytes, so 15 must be refused.
    EXPECT_FALSE(os::RgbaImage::from_pixels(2, 2, std::vector<std::uint8_t>(15)).has_value());
    auto image = os::RgbaImage::from_pixels(2, 2, std::vector<std::uint8_t>(16, 9));
    ASSERT_TRUE(image.has_value());
    const std::uint8_t* data = image->pixels().data();
    os::RgbaImage moved = std::move(*image);
    // An unchanged buffer address proves that the move took over the allocation. The source must
    // then be an empty image, not one whose size no longer matches its pixels.
    EXPECT_EQ(moved.pixels().data(), data);
    EXPECT_EQ(image->width(), 0u);
    EXPECT_TRUE(image->pixels().empty());
    static_assert(!std::is_copy_constructible_v<os::RgbaImage>);
}

}  // namespace
}  // namespace quorvane::screenshot
