// Base64 (RFC 4648): the standard alphabet with "=" padding, and the URL-safe alphabet without
// padding. Decoding is strict: symbols of the other alphabet, white space, wrong padding and
// non-zero unused bits are errors.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace quorvane::support::base64 {

// Why a text is not valid base64, with the offset of the offending symbol.
struct DecodeError {
    std::string message;
};

[[nodiscard]] std::string encode(ByteView bytes);
// Appends encode(bytes) to `out`, for building a large text without a copy of the encoding.
void append_encoded(std::string& out, ByteView bytes);
[[nodiscard]] std::string encode_url_safe(ByteView bytes);  // no padding

[[nodiscard]] std::expected<Bytes, DecodeError> decode(std::string_view text);
[[nodiscard]] std::expected<Bytes, DecodeError> decode_url_safe(std::string_view text);

}  // namespace quorvane::support::base64
