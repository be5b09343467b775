#include "screenshot/image_codecs.h"

#include <turbojpeg.h>

namespace quorvane::screenshot {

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
