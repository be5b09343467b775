// BLAKE2b-512 digests (implemented over the platform's crypto library).
#pragma once

#include <array>
#include <cstdint>

#include "support/bytes.h"

namespace quorvane::support {

using Blake2b512Digest = std::array<std::uint8_t, 64>;

[[nodiscard]] Blake2b512Digest blake2b512(ByteView bytes);

}  // namespace quorvane::support
