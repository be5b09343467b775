#pragma once

// The window list of the simulated desktop: the windows' z-order (or the one set apart from
// them), their processes and minimized state.

#include <memory>

#include "os/sim/sim_desktop.h"
#include "os/window_list.h"

namespace quorvane::os::sim {

class SimWindowList final : public WindowList {
  public:
    explicit SimWindowList(std::shared_ptr<SimDesktop> desktop) : desktop_(std::move(desktop)) {}

    std::expected<std::vector<WindowHandle>, OsError> z_order() override;
    std::uint32_t process_id(WindowHandle window) override;
    bool is_minimized(WindowHandle window) override;
    std::uint32_t current_process_id() override;

  private:
    std::shared_ptr<SimDesktop> desktop_;
};

}  // namespace quorvane::os::sim
