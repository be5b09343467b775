// Window events as the window-event handler receives them, event names, and the program's
// listeners of events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>

#include "shell/window_settings.h"
#include "support/json.h"

namespace quorvane::shell {

// A close request (close button, a program's close(), the headless "close" event). The window
// closes after the handler returns unless the handler called prevent_close().
class CloseRequested {
  public:
    CloseRequested() : prevented_(std::make_shared<std::atomic<bool>>(false)) {}
    void prevent_close() const { prevented_->store(true); }
    [[nodiscard]] bool is_prevented() const { return prevented_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> prevented_;
};

struct Resized {  // also reported when a window is minimized or restored
    LogicalSize size;
};
struct Moved {
    LogicalPosition position;
};
struct Focused {
    bool focused = false;
};
struct ScaleFactorChanged {
    double scale_factor = 1.0;
    LogicalSize size;
};
struct ThemeChanged {
    Theme theme = Theme::light;
};
struct Destroyed {};

using WindowEvent = std::variant<CloseRequested, Resized, Moved, Focused, ScaleFactorChanged, ThemeChanged, Destroyed>;

// A program listener of an event, and what it is called with.
using ListenerId = std::uint64_t;
using EventCallback = std::function<void(const support::json::Ordered& payload)>;

// Event names: non-empty, only ASCII letters, digits, "-", "/", ":" and "_" ("app:state",
// "deep-link://new-url").
[[nodiscard]] bool is_valid_event_name(std::string_view name);

// The event the deep-link service sends with a JSON list of the links.
inline constexpr std::string_view deep_link_event = "deep-link://new-url";

}  // namespace quorvane::shell
