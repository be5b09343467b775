#pragma once

#include <string>

namespace quorvane::lib {

// The calling thread's stack at this moment, one numbered frame a line with the function name
// and, where known, the source file and line.
[[nodiscard]] std::string capture_backtrace();

}  // namespace quorvane::lib
