// The text of OpenSSL's most recent error, for failure messages.
#pragma once

#include <fmt/format.h>
#include <openssl/err.h>

#include <string>

namespace quorvane::support::posix {

inline std::string openssl_error(const char* call) {
    const unsigned long code = ERR_get_error();
    char text[256] = "unknown error";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    return fmt::format("{} failed: {}", call, text);
}

}  // namespace quorvane::support::posix
