// The top-level windows in z-order, their processes and minimized state.
#include <windows.h>

#include "os/win32/win32_common.h"
#include "os/win32/win32_facilities.h"
#include "os/window_list.h"

namespace quorvane::os::win32 {

namespace {

class Win32WindowList final : public WindowList {
  public:
    std::expected<std::vector<WindowHandle>, OsError> z_order() override {
        std::vector<WindowHandle> out;
        ::SetLastError(0);
        for (HWND hwnd : top_level_windows()) out.push_back(handle_of(hwnd));
        if (out.empty() && ::GetLastError() != 0) return std::unexpected(last_error("EnumWindows"));
        return out;
    }
    std::uint32_t process_id(WindowHandle window) override {
        DWORD pid = 0;
        if (!::GetWindowThreadProcessId(hwnd_of(window), &pid)) return 0;
        return pid;
    }
    bool is_minimized(WindowHandle window) override { return ::IsIconic(hwnd_of(window)) != FALSE; }
    std::uint32_t current_process_id() override { return ::GetCurrentProcessId(); }
};

}  // namespace

std::shared_ptr<WindowList> make_window_list() { return std::make_shared<Win32WindowList>(); }

}  // namespace quorvane::os::win32
