// Lower-case hexadecimal text of bytes.
#pragma once

#include <string>

#include "support/bytes.h"

namespace quorvane::support::hex {

// The high half of each byte comes first, so 0x1F gives "1f" and 0x05 gives "05"; no bytes give an
// empty text.
[[nodiscard]] inline std::string encode_lower(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

}  // namespace quorvane::support::hex
