/*
 * Turns each call on a window handle into a request value or a state query, and passes it with the
 * window's id to the shared application core. The handle caches nothing about the window except
 * its id and label, so each getter asks the core again. Errors from the core reach the caller
 * unchanged.
 */
#include "shell/window.h"

#include "shell/detail/app_core.h"

namespace quorvane::shell {

// The shared pointer keeps the core alive as long as a handle exists, even when the window itself
// has gone.
Window::Window(std::shared_ptr<detail::AppCore> core, WindowId id, std::string label)
    : core_(std::move(core)), id_(id), label_(std::move(label)) {}

Result<void> Window::show() const { return core_->request(id_, request::Show{}); }
Result<void> Window::hide() const { return core_->request(id_, request::Hide{}); }
Result<void> Window::minimize() const { return core_->request(id_, request::Minimize{}); }
Result<void> Window::unminimize() const { return core_->request(id_, request::Unminimize{}); }
Result<void> Window::set_focus() const { return core_->request(id_, request::SetFocus{}); }
// Takes its own path through the core instead of a request value, because a close can be refused.
Result<void> Window::close() const { return core_->request_close(id_); }
Result<void> Window::set_position(LogicalPosition position, std::optional<double> scale) const {
    // Position and scale travel in one request, so a position is never applied with the scale of
    // another call.
    return core_->request(id_, request::SetPosition{position, scale});
}
Result<void> Window::set_size(LogicalSize inner_size) const {
    return core_->request(id_, request::SetSize{inner_size});
}
Result<void> Window::set_title(std::string title) const {
    return core_->request(id_, request::SetTitle{std::move(title)});
}
Result<void> Window::set_always_on_top(bool on) const { return core_->request(id_, request::SetAlwaysOnTop{on}); }
Result<void> Window::set_ignore_cursor_events(bool ignore) const {
    return core_->request(id_, request::SetIgnoreCursorEvents{ignore});
}

namespace {
template <class T, class F>
Result<T> read(detail::AppCore& core, WindowId id, F field) {
    auto state = core.query(id);
    if (!state) return std::unexpected(std::move(state.error()));
    return field(*state);
}
}  // namespace

Result<WindowState> Window::state() const { return core_->query(id_); }
Result<bool> Window::is_visible() const {
    return read<bool>(*core_, id_, [](const WindowState& s) { return s.visible; });
}
Result<bool> Window::is_minimized() const {
    return read<bool>(*core_, id_, [](const WindowState& s) { return s.minimized; });
}
Result<bool> Window::is_focused() const {
    return read<bool>(*core_, id_, [](const WindowState& s) { return s.focused; });
}
Result<LogicalPosition> Window::position() const {
    return read<LogicalPosition>(*core_, id_, [](const WindowState& s) { return s.position; });
}
Result<LogicalSize> Window::inner_size() const {
    return read<LogicalSize>(*core_, id_, [](const WindowState& s) { return s.inner_size; });
}
Result<LogicalSize> Window::outer_size() const {
    return read<LogicalSize>(*core_, id_, [](const WindowState& s) { return s.outer_size; });
}
Result<double> Window::scale_factor() const {
    return read<double>(*core_, id_, [](const WindowState& s) { return s.scale_factor; });
}
Result<std::string> Window::title() const {
    // The lambda returns by value, so the string is copied out before the local state in read() is
    // destroyed.
    return read<std::string>(*core_, id_, [](const WindowState& s) { return s.title; });
}
Result<std::string> Window::url() const {
    return read<std::string>(*core_, id_, [](const WindowState& s) { return s.url; });
}
// The handle is not a field of WindowState, so it has a query of its own.
Result<NativeHandle> Window::native_handle() const { return core_->native_handle(id_); }

}  // namespace quorvane::shell
