// Small helpers of the Windows backends: UTF-16 text, the failing call's error, handles and the
// top-level windows.
#pragma once

#include <windows.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "os/os_error.h"
#include "support/win32/wide_text.h"

namespace quorvane::os::win32 {

using support::win32::narrow;
using support::win32::wide;

// The system's text for an error code, without the trailing line break.
inline std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? narrow(std::wstring_view(buffer, length)) : std::string();
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text.empty() ? fmt::format("error {}", code) : text;
}

// "EnumWindows failed: Access is denied. (os error 5)".
inline OsError error_of(std::string_view call, DWORD code) {
    // A window or monitor handle that names nothing (any more).
    const bool gone = code == ERROR_INVALID_WINDOW_HANDLE || code == ERROR_INVALID_MONITOR_HANDLE;
    return OsError::from_call(call, fmt::format("{} failed: {} (os error {})", call, system_message(code), code),
                              static_cast<std::uint32_t>(code), gone ? OsError::Kind::gone : OsError::Kind::failed);
}

inline OsError last_error(std::string_view call) { return error_of(call, ::GetLastError()); }

inline HWND hwnd_of(std::uint64_t handle) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)); }
inline HMONITOR hmonitor_of(std::uint64_t handle) {
    return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(handle));
}
inline std::uint64_t handle_of(const void* pointer) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Every top-level window, topmost first (EnumWindows' order).
inline std::vector<HWND> top_level_windows() {
    std::vector<HWND> windows;
    ::EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

}  // namespace quorvane::os::win32
