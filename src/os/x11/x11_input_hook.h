#pragma once

// The global input listener on X11: XInput2 raw events of every device, on a connection of its
// own, read while the listener thread waits. Raw events carry no position, so each move and
// press is paired with the pointer's place on the root window.

#include <atomic>
#include <memory>

#include "os/input_hook.h"
#include "os/x11/x11_connection.h"

namespace quorvane::os::x11 {

class X11InputHook final : public InputHook {
  public:
    // Connects to DISPLAY; fails without an X server or without XInput 2.
    [[nodiscard]] static std::expected<std::shared_ptr<X11InputHook>, OsError> open();
    ~X11InputHook() override;

    std::expected<void, OsError> install_keyboard_hook(InputCallback callback) override;
    std::expected<void, OsError> install_mouse_hook(InputCallback callback) override;
    // Reads events until `stop` is called.
    void wait_for_messages() override;
    // Ends the wait (any thread).
    void stop();

  private:
    X11InputHook(std::unique_ptr<X11Connection> connection, int opcode, int wake_fd);
    std::expected<void, OsError> select_events();

    std::unique_ptr<X11Connection> connection_;
    int opcode_;
    int wake_fd_;
    std::atomic<bool> stopping_{false};
    InputCallback keyboard_;
    InputCallback mouse_;
};

}  // namespace quorvane::os::x11
