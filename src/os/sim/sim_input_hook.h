#pragma once

// The low-level input hooks on the simulated desktop: the events tests feed
// (SimDesktop::feed_input) reach the installed hooks on the thread that waits for messages, one
// at a time, as the system runs its hooks; a hook error set on the desktop refuses the hook.

#include <memory>

#include "os/input_hook.h"
#include "os/sim/sim_desktop.h"

namespace quorvane::os::sim {

class SimInputHook final : public InputHook {
  public:
    explicit SimInputHook(std::shared_ptr<SimDesktop> desktop) : desktop_(std::move(desktop)) {}

    std::expected<void, OsError> install_keyboard_hook(InputCallback callback) override;
    std::expected<void, OsError> install_mouse_hook(InputCallback callback) override;
    // Runs the fed events through the hooks until SimDesktop::post_quit.
    void wait_for_messages() override;

  private:
    std::shared_ptr<SimDesktop> desktop_;
};

}  // namespace quorvane::os::sim
