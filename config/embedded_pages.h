#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::config {

// One file of the built page (ui/dist), stored Brotli-compressed in the executable.
struct EmbeddedPage {
    std::string_view path;  // from the site root, e.g. "/index.html"
    std::span<const std::uint8_t> compressed;
    std::size_t plain_size;
};

// The table generated at build time from ui/dist, sorted by path.
std::span<const EmbeddedPage> embedded_pages();

}  // namespace quorvane::config
