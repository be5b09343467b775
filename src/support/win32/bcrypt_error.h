/*
 * Formats a failed BCrypt call and its status as one line of text.
 */
#pragma once

#include <windows.h>

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace quorvane::support::win32 {

// "BCryptGenRandom failed: NTSTATUS 0xc000000d".
inline std::string bcrypt_error(std::string_view call, LONG status) {
    // The unsigned cast shows a negative status as its bit pattern; the width of 10 includes the
    // "0x".
    return fmt::format("{} failed: NTSTATUS {:#010x}", call, static_cast<unsigned long>(status));
}

}  // namespace quorvane::support::win32
