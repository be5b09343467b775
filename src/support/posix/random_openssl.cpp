/*
 * Fills a span with bytes from OpenSSL's random generator, chunk by chunk; an empty span succeeds
 * without a call.
 */
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "support/posix/openssl_error.h"
#include "support/random.h"

namespace quorvane::support {

std::expected<void, RandomError> fill_random(std::span<std::uint8_t> out) {
    // RAND_bytes takes an int length.
    while (!out.empty()) {
        const std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
        // A failure may come after earlier chunks were written, so on error the span's content
        // must not be used.
        if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
            return std::unexpected(RandomError{posix::openssl_error("RAND_bytes")});
        }
        out = out.subspan(chunk);
    }
    return {};
}

}  // namespace quorvane::support
