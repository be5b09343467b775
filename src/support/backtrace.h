#pragma once

// The calling thread's stack, for panic reports. One implementation per system (posix/, win32/).

#include <string>

namespace quorvane::support {

// The calling thread's stack at this moment, one numbered frame a line with the function name
// and, where known, the source file and line.
[[nodiscard]] std::string capture_backtrace();

}  // namespace quorvane::support
