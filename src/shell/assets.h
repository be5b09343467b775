// The embedded page files and how the shell serves them to its windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"

namespace quorvane::shell {

// One file of the page: its path from the site root ("/index.html") and its Brotli-compressed bytes.
struct EmbeddedFile {
    std::string_view path;
    std::span<const std::uint8_t> compressed;
    std::size_t plain_size = 0;
};

struct Asset {
    std::string path;                 // the file that answered, e.g. "/index.html"
    std::string mime_type;            // e.g. "text/html"
    std::vector<std::uint8_t> bytes;  // decompressed
};

// Answers a request for `request` (a path or a page reference such as "index.html#/selector";
// query and fragment are ignored): the file of that path, else the path + ".html", else the
// path's "index.html", else the root "index.html". not_found when none exists; os when a file
// does not decompress.
[[nodiscard]] Result<Asset> serve_embedded(std::span<const EmbeddedFile> files, std::string_view request);

// "text/html" for ".html", "text/javascript" for ".js", ... "application/octet-stream" otherwise.
[[nodiscard]] std::string_view mime_type_for(std::string_view path);

}  // namespace quorvane::shell
