/*
 * Turns 16 random bytes into a version-4 UUID and prints it as lower-case hex, the hyphenated form
 * being built from the plain one.
 */
#include "support/uuid.h"

#include "support/hex.h"
#include "support/panic.h"
#include "support/random.h"

namespace quorvane::support {

Uuid Uuid::new_v4() {
    std::array<std::uint8_t, 16> bytes{};
    if (auto filled = fill_random(bytes); !filled) {
        panic("could not get random bytes for a UUID: {}", filled.error().message);
    }
    // The low four bits stay random and the high four become 4: 0xAB turns into 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10, so 0xFF turns into 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::string Uuid::simple() const { return hex::encode_lower(bytes_); }

std::string Uuid::hyphenated() const {
    const std::string digits = simple();
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // The positions count hex digits, not output characters, which gives groups of 8-4-4-4-12;
        // 32 digits and 4 hyphens fill the 36 reserved.
        if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
        out.push_back(digits[i]);
    }
    return out;
}

}  // namespace quorvane::support
