// How the shell and its backends name a window: its id in the shell and the system's handle.
#pragma once

#include <cstdint>

namespace quorvane::shell {

using WindowId = std::uint64_t;
using NativeHandle = std::uint64_t;  // HWND on Windows, a synthetic id on the headless shell

}  // namespace quorvane::shell
