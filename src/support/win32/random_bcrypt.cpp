/*
 * Fills the caller's buffer from the system generator piece by piece, stopping at the first call
 * that fails.
 */
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "support/random.h"
#include "support/win32/bcrypt_error.h"

namespace quorvane::support {

std::expected<void, RandomError> fill_random(std::span<std::uint8_t> out) {
    // The system's preferred generator; BCryptGenRandom takes a 32-bit length.
    while (!out.empty()) {
        // At most 1 GiB a call, so the cast to ULONG loses nothing: 2.5 GiB goes as 1, 1 and 0.5.
        const std::size_t chunk = std::min<std::size_t>(out.size(), 0x40000000);
        const NTSTATUS status =
            BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(chunk), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status))
            return std::unexpected(RandomError{win32::bcrypt_error("BCryptGenRandom", status)});
        out = out.subspan(chunk);
    }
    return {};
}

}  // namespace quorvane::support
