// Cryptographically secure random bytes from the operating system's random source.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace quorvane::support {

struct RandomError {
    std::string message;
};

// Fills `out` with random bytes; an error when the source fails (nothing to retry).
[[nodiscard]] std::expected<void, RandomError> fill_random(std::span<std::uint8_t> out);

}  // namespace quorvane::support
