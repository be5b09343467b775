// Build-time tool: writes the program's badge as PNG files and as a Windows .ico whose images are
// PNG-compressed (32, 16, 24, 48, 64 and 256 pixels, in the order of the icon group).
// Usage: quorvane-make-icons <output folder>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "config/window_icon.h"

namespace {

// Encodes in memory as 8-bit RGBA, so the same bytes can serve as a file of their own and as an
// entry in the icon.
std::vector<unsigned char> encode_png(const quorvane::config::RgbaImage& image) {
    std::vector<unsigned char> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here with a nonzero result, so any failure in the
    // calls below frees both structs and then becomes an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png encoding failed");
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            // The pointer registered above is &out; libpng calls this repeatedly with pieces of
            // the file, which must be appended in order.
            auto* buffer = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(p));
            buffer->insert(buffer->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        // Rows are packed without padding, 4 bytes per pixel: in a 32-pixel-wide image, row 2
        // starts at byte 2 * 32 * 4 = 256.
        png_write_row(png, const_cast<png_bytep>(&image.pixels[static_cast<size_t>(y) * image.width * 4]));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Low byte first, as the icon format requires whatever the host's byte order: 0x1234 is stored as
// 34 12.
void put16(std::vector<unsigned char>& out, unsigned value) {
    out.push_back(value & 0xff);
    out.push_back((value >> 8) & 0xff);
}

void put32(std::vector<unsigned char>& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

void write(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers opening and
    // writing.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quorvane-make-icons <output folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    // pngs is filled in this order, so sizes[i] and pngs[i] describe the same image in the
    // directory loop below.
    const int sizes[] = {32, 16, 24, 48, 64, 256};
    std::vector<std::vector<unsigned char>> pngs;
    for (int size : sizes) {
        pngs.push_back(encode_png(quorvane::config::draw_badge_icon(size)));
        write(folder / (std::to_string(size) + "x" + std::to_string(size) + ".png"), pngs.back());
    }
    std::vector<unsigned char> ico;
    put16(ico, 0);
    put16(ico, 1);  // icon
    put16(ico, static_cast<unsigned>(pngs.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per image: with six images,
    // 6 + 16 * 6 = 102.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(pngs.size());
    for (size_t i = 0; i < pngs.size(); ++i) {
        // Width and height have one byte each, which cannot hold 256; the format uses 0 for it.
        ico.push_back(sizes[i] == 256 ? 0 : sizes[i]);
        ico.push_back(sizes[i] == 256 ? 0 : sizes[i]);
        ico.push_back(0);  // no palette
        ico.push_back(0);
        put16(ico, 1);   // planes
        put16(ico, 32);  // bits per pixel
        put32(ico, static_cast<std::uint32_t>(pngs[i].size()));
        put32(ico, offset);
        // If the first image has 1000 bytes, the second starts at 1102.
        offset += static_cast<std::uint32_t>(pngs[i].size());
    }
    // The images must follow in the order of their entries, with no gaps, or the offsets written
    // above would point at the wrong bytes.
    for (const auto& png : pngs) ico.insert(ico.end(), png.begin(), png.end());
    write(folder / "icon.ico", ico);
    return 0;
}
