#pragma once

// The failure of one operating-system call: the call's description and the system's error code.

#include <cstdint>
#include <string>

namespace quorvane::os {

struct OsError {
    // Human-readable: names the call and what went wrong.
    std::string message;
    // The system's error code (GetLastError, an HRESULT, errno), 0 when there is none.
    std::uint32_t code = 0;
};

}  // namespace quorvane::os
