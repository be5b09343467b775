#pragma once

#include <optional>
#include <string>

namespace quorvane::lib {

// The running executable's full path as UTF-8 text (invalid units become U+FFFD); none when the
// operating system cannot tell.
[[nodiscard]] std::optional<std::string> executable_path_text();

}  // namespace quorvane::lib
