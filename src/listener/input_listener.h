#pragma once

// The input listener: watches the mouse system-wide for the whole life of the program, keeps the
// latest mouse position and turns every press of the left button into a click on the click
// channel. Whether a click becomes a step is the click worker's decision, never this module's.

#include <mutex>

#include "listener/click_channel.h"
#include "os/input_hook.h"

namespace quorvane::listener {

inline constexpr std::string_view log_target = "quorvane_desktop_lib::listener::imp";

struct MousePosition {
    double x = 0.0;
    double y = 0.0;

    friend bool operator==(const MousePosition&, const MousePosition&) = default;
};

// The latest mouse-move position, (0, 0) until the first move; its lock is held only to copy.
class LastMousePosition {
  public:
    void store(MousePosition position) {
        std::lock_guard lock(mutex_);
        position_ = position;
    }
    [[nodiscard]] MousePosition load() const {
        std::lock_guard lock(mutex_);
        return position_;
    }
    // (0, 0), as the process starts; for tests.
    void reset() { store({}); }

  private:
    mutable std::mutex mutex_;
    MousePosition position_;
};

// The process-wide slot, which the region selector reads too.
[[nodiscard]] LastMousePosition& last_mouse_position();

// What the hooks reach for every event: the sending end and the position slot.
struct ListenerCallback {
    ClickSender sender;
    LastMousePosition* position = nullptr;
};

// One input event: a move stores the position; a left press sends the position with the program
// clock's now (dropped silently when the receiver is gone); everything else is ignored.
void forward_input_event(const os::InputEvent& event, const ListenerCallback& callback);

// The body of the thread "mouse-listener": installs the keyboard and then the mouse hook and
// waits for messages while the hooks run. Returns only when a hook cannot be installed (logged as
// "global mouse listener failed: ...") or the wait ends.
void listener_thread_main(os::InputHook& hook, ListenerCallback callback);

// Starts the thread "mouse-listener" once per process with the process-wide position slot; a later
// call drops its sending end. A thread that cannot start is a panic.
void start_input_listener(std::shared_ptr<os::InputHook> hook, ClickSender sender);

}  // namespace quorvane::listener
