// A handle of one window. Copyable and usable from any thread: requests made on the main thread
// are carried out at once, from any other thread they are posted to the main thread and carried
// out in the order sent; queries wait for the main thread's answer. A close always travels through
// the event loop. A handle of a window that is gone answers not_found.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/error.h"
#include "shell/window_id.h"
#include "shell/window_settings.h"
#include "shell/window_state.h"

namespace quorvane::shell {

class AppHandle;

namespace detail {
class AppCore;
}

class Window {
  public:
    Window(std::shared_ptr<detail::AppCore> core, WindowId id, std::string label);

    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] WindowId id() const { return id_; }

    // Requests. Posted from another thread they answer success once queued; failures are then
    // dropped (the program ignores them everywhere).
    Result<void> show() const;
    Result<void> hide() const;
    Result<void> minimize() const;
    Result<void> unminimize() const;
    Result<void> set_focus() const;
    Result<void> close() const;  // a close request: the window-event handler may prevent it
    // `scale`: that of the display the position is meant for (WindowSettings::position_scale).
    Result<void> set_position(LogicalPosition position, std::optional<double> scale = std::nullopt) const;
    Result<void> set_size(LogicalSize inner_size) const;
    Result<void> set_title(std::string title) const;
    Result<void> set_always_on_top(bool on) const;
    Result<void> set_ignore_cursor_events(bool ignore) const;

    // Queries. Each one waits for the main thread; state() reads them all in one wait.
    [[nodiscard]] Result<WindowState> state() const;
    [[nodiscard]] Result<bool> is_visible() const;
    [[nodiscard]] Result<bool> is_minimized() const;
    [[nodiscard]] Result<bool> is_focused() const;
    [[nodiscard]] Result<LogicalPosition> position() const;  // outer top-left corner
    [[nodiscard]] Result<LogicalSize> inner_size() const;
    [[nodiscard]] Result<LogicalSize> outer_size() const;
    [[nodiscard]] Result<double> scale_factor() const;
    [[nodiscard]] Result<std::string> title() const;
    [[nodiscard]] Result<std::string> url() const;
    // The native window handle; not_found once the window is gone.
    [[nodiscard]] Result<NativeHandle> native_handle() const;

    // The application the window belongs to.
    [[nodiscard]] AppHandle app_handle() const;

  private:
    std::shared_ptr<detail::AppCore> core_;
    WindowId id_;
    std::string label_;
};

}  // namespace quorvane::shell
