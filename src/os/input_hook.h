#pragma once

// The system-wide low-level input hooks and the message wait during which the system runs them.
// Backends: os/sim (input fed by tests), os/win32 (SetWindowsHookExA with WH_KEYBOARD_LL and
// WH_MOUSE_LL, GetMessageA), os/x11 (XInput2).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "os/os_error.h"

namespace quorvane::os {

enum class MouseButton { left, right, middle, other };

struct MouseMove {
    // The hook's screen point, physical pixels of the virtual screen.
    double x = 0.0;
    double y = 0.0;
};
struct ButtonPress {
    MouseButton button = MouseButton::left;
};
struct ButtonRelease {
    MouseButton button = MouseButton::left;
};
struct Wheel {
    double delta_x = 0.0;
    double delta_y = 0.0;
};
struct KeyPress {};
struct KeyRelease {};

struct InputEvent {
    std::variant<MouseMove, ButtonPress, ButtonRelease, Wheel, KeyPress, KeyRelease> kind;
    // The key's name, for key events where the system gives one.
    std::optional<std::string> key_name;
};

// Called for every input event on the thread that waits in `wait_for_messages`; the input is
// passed on to the system after it returns, unchanged.
using InputCallback = std::function<void(const InputEvent& event)>;

// Thread-affine: hooks belong to the thread that installed them and run while it waits.
class InputHook {
  public:
    virtual ~InputHook() = default;

    [[nodiscard]] virtual std::expected<void, OsError> install_keyboard_hook(InputCallback callback) = 0;
    [[nodiscard]] virtual std::expected<void, OsError> install_mouse_hook(InputCallback callback) = 0;
    // Waits for one message on the calling thread; the hooks run meanwhile. Returns when the wait
    // ends (on the desktop: never while the program runs).
    virtual void wait_for_messages() = 0;
};

}  // namespace quorvane::os
