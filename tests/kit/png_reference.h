// libpng writing the same format as the screenshot encoder (8-bit RGBA, zlib level 1, all five
// filters with libpng's own per-row choice, no metadata): the reference that tests compare the
// encoder's filtering with, and that the benchmarks measure its speed and size against.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "os/screen_capture.h"

namespace quorvane::test {

namespace png_reference_detail {

// Plain data only: an error leaves libpng by longjmp.
struct Output {
    std::vector<std::uint8_t>* bytes = nullptr;
};

inline void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Output*>(png_get_io_ptr(png));
    out->bytes->insert(out->bytes->end(), data, data + length);
}
inline void no_flush(png_structp) {}
inline void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void ignore(png_structp, png_const_charp) {}

inline bool write(const os::RgbaImage& image, Output& output) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, ignore);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &output, append, no_flush);
    png_set_IHDR(png, info, image.width(), image.height(), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height(); ++y) png_write_row(png, image.row(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace png_reference_detail

// None when libpng failed.
inline std::optional<std::vector<std::uint8_t>> encode_png_with_libpng(const os::RgbaImage& image) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(image.pixels().size() / 4 + 1024);
    png_reference_detail::Output output{&bytes};
    if (!png_reference_detail::write(image, output)) return std::nullopt;
    return bytes;
}

}  // namespace quorvane::test
