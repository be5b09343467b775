/*
 * Answers page requests from a table of embedded Brotli files. A request is reduced to a path with
 * one leading slash, a short list of candidate paths is tried in order, and the first one found in
 * the table is decompressed and returned with a MIME type chosen by its extension. No state is
 * shared and nothing is cached, so every answered request decompresses its file again.
 */
#include "shell/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quorvane::shell {

namespace {

// "/index.html#/x?y" -> "/index.html"; "" -> "/".
std::string request_path(std::string_view request) {
    // Without "?" or "#" cut is npos, and substr then keeps the whole request.
    const std::size_t cut = request.find_first_of("?#");
    std::string_view path = request.substr(0, cut);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // "docs", "/docs" and "/docs/" all end up as "/docs".
    return "/" + std::string(path);
}

// Exact, case-sensitive match; the result points into the caller's table and is null when no path
// matches.
const EmbeddedFile* find(std::span<const EmbeddedFile> files, std::string_view path) {
    for (const auto& file : files) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

Result<std::vector<std::uint8_t>> decompress(const EmbeddedFile& file) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return fail(ErrorKind::os, "BrotliDecoderCreateInstance failed");
    std::vector<std::uint8_t> out;
    // plain_size only sizes the reservation; a value that is too small costs a reallocation, not
    // data.
    out.reserve(file.plain_size);
    const std::uint8_t* next_in = file.compressed.data();
    std::size_t available_in = file.compressed.size();
    std::array<std::uint8_t, 64 * 1024> chunk{};
    // This starting value lets the loop run once. All input is supplied up front, so a request for
    // more input ends the loop and means the data is cut short.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        // next_out now points past the last byte written, so only the filled part of the chunk is
        // appended.
        out.insert(out.end(), chunk.data(), next_out);
    }
    // The error code lives in the decoder, so it must be read before the instance is destroyed.
    const BrotliDecoderErrorCode code = BrotliDecoderGetErrorCode(state);
    BrotliDecoderDestroyInstance(state);
    // Input left over after a successful end also counts as a failure.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
        return fail(ErrorKind::os, fmt::format("embedded file {} does not decompress: {}", file.path,
                                               result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                                                   ? std::string("truncated data")
                                                   : std::string(BrotliDecoderErrorString(code))));
    }
    return out;
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
        {".webp", "image/webp"},
    }};
    for (const auto& [ext, type] : types) {
        // The comparison is case-sensitive: "/a.HTML" gets the fallback type.
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
    }
    return "application/octet-stream";
}

Result<Asset> serve_embedded(std::span<const EmbeddedFile> files, std::string_view request) {
    const std::string path = request_path(request);
    // An empty base for the root makes the third candidate "/index.html" instead of
    // "//index.html".
    const std::string base = path == "/" ? std::string() : path;
    const std::array<std::string, 4> candidates{path, base + ".html", base + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        // The root yields "/" and ".html" as its first two candidates, which name no file. "/docs"
        // yields "/docs", "/docs.html", "/docs/index.html" and "/index.html".
        if (candidate == "/" || candidate == ".html") continue;
        if (const EmbeddedFile* file = find(files, candidate)) {
            auto bytes = decompress(*file);
            // A file that is found but damaged ends the search; later candidates are not tried.
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            return Asset{candidate, std::string(mime_type_for(candidate)), std::move(*bytes)};
        }
    }
    return fail(ErrorKind::not_found, fmt::format("no embedded file for {}", path));
}

}  // namespace quorvane::shell
