// Settings read from the process environment.
#pragma once

#include <optional>
#include <string>

namespace quorvane::support {

// The value of an environment variable when it is set (even to an empty text) and valid UTF-8.
[[nodiscard]] std::optional<std::string> environment_setting(const char* name);

}  // namespace quorvane::support
