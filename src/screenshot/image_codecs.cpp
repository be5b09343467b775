#include "screenshot/image_codecs.h"

#include <csetjmp>
#include <cstring>

#include <png.h>
#include <turbojpeg.h>

namespace quorvane::screenshot {

namespace {

// What libpng's callbacks reach: the output and the first error message. Plain data only, since
// an error leaves the writing function by longjmp.
struct PngWrite {
    std::vector<std::uint8_t>* out = nullptr;
    char error[256] = {};
};

void png_error_to_text(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngWrite*>(png_get_error_ptr(png));
    std::strncpy(state->error, message != nullptr ? message : "unknown libpng error", sizeof state->error - 1);
    png_longjmp(png, 1);
}

void png_warning_ignored(png_structp, png_const_charp) {}

void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngWrite*>(png_get_io_ptr(png));
    state->out->insert(state->out->end(), data, data + length);
}

void png_no_flush(png_structp) {}

// Returns false with state.error set when libpng failed. Holds no object with a destructor, so
// that the longjmp out of libpng skips nothing.
bool write_png(const os::RgbaImage& image, PngWrite& state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_error_to_text, png_warning_ignored);
    if (png == nullptr) {
        std::strncpy(state.error, "cannot create the PNG writer", sizeof state.error - 1);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::strncpy(state.error, "cannot create the PNG header", sizeof state.error - 1);
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &state, png_append, png_no_flush);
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

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const os::RgbaImage& image) {
    std::vector<std::uint8_t> out;
    // Screenshots compress to well under their raw size; reserve a part of it to avoid regrowth.
    out.reserve(image.pixels().size() / 4 + 1024);
    PngWrite state;
    state.out = &out;
    if (!write_png(image, state)) return std::unexpected(std::string(state.error));
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgb(const os::RgbaImage& image, int quality) {
    tjhandle compressor = tjInitCompress();
    if (compressor == nullptr) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // RGBX reads red, green and blue of each 4-byte pixel and ignores the fourth: the alpha is
    // dropped without copying the image.
    const int failed = tjCompress2(compressor, image.pixels().data(), static_cast<int>(image.width()), 0,
                                   static_cast<int>(image.height()), TJPF_RGBX, &jpeg, &size, TJSAMP_420, quality, 0);
    if (failed != 0) {
        std::string message = tjGetErrorStr2(compressor);
        tjFree(jpeg);
        tjDestroy(compressor);
        return std::unexpected(std::move(message));
    }
    std::vector<std::uint8_t> out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return out;
}

}  // namespace quorvane::screenshot
