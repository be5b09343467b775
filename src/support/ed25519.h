// Ed25519 signature checks (implemented over the platform's crypto library).
#pragma once

#include <cstddef>

#include "support/bytes.h"

namespace quorvane::support {

inline constexpr std::size_t ed25519_public_key_size = 32;
inline constexpr std::size_t ed25519_signature_size = 64;

// Whether `signature` is a valid Ed25519 signature of `message` by `public_key`; keys and
// signatures of the wrong size are not.
[[nodiscard]] bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);

}  // namespace quorvane::support
