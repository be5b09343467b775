/*
 * Answers window queries by calling the desktop's _locked methods while holding the connection's
 * lock. Each call locks for itself, so two answers in a row may describe different moments.
 */
#include "os/x11/x11_window_list.h"

#include <unistd.h>

namespace quorvane::os::x11 {

std::expected<std::vector<WindowHandle>, OsError> X11WindowList::z_order() {
    auto lock = desktop_->connection().lock();
    const auto stacking = desktop_->stacking_locked(nullptr);
    return std::vector<WindowHandle>(stacking.begin(), stacking.end());
}

std::uint32_t X11WindowList::process_id(WindowHandle window) {
    auto lock = desktop_->connection().lock();
    return desktop_->pid_locked(static_cast<::Window>(window));
}

bool X11WindowList::is_minimized(WindowHandle window) {
    auto lock = desktop_->connection().lock();
    return desktop_->minimized_locked(static_cast<::Window>(window));
}

// Takes no lock because getpid does not use the X connection.
std::uint32_t X11WindowList::current_process_id() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace quorvane::os::x11
