/*
 * Copies a variable out of the C environment, treating a value that is not UTF-8 like an unset
 * one.
 */
#include "support/environment.h"

#include <cstdlib>

#include "support/text.h"

namespace quorvane::support {

std::optional<std::string> environment_setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace quorvane::support
