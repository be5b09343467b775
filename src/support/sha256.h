// SHA-256 digests (implemented over the platform's crypto library).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "support/bytes.h"

namespace quorvane::support {

using Sha256Digest = std::array<std::uint8_t, 32>;

[[nodiscard]] Sha256Digest sha256(ByteView bytes);
[[nodiscard]] inline Sha256Digest sha256(std::string_view text) { return sha256(as_bytes(text)); }

}  // namespace quorvane::support
