#pragma once

// Display affinity of the program's windows on the simulated desktop: what the program set, which
// tests read back (SimDesktop::affinity_of, interior_of), and the extended style an overlay has.

#include <memory>

#include "os/display_affinity.h"
#include "os/sim/sim_desktop.h"

namespace quorvane::os::sim {

class SimDisplayAffinity final : public DisplayAffinity {
  public:
    explicit SimDisplayAffinity(std::shared_ptr<SimDesktop> desktop) : desktop_(std::move(desktop)) {}

    std::expected<void, OsError> set_display_affinity(NativeWindow window, std::uint32_t affinity) override;
    std::expected<std::uint32_t, OsError> display_affinity(NativeWindow window) override;
    std::expected<std::uint32_t, OsError> extended_style(NativeWindow window) override;
    std::expected<void, OsError> exclude_interior(NativeWindow window, std::uint32_t inset) override;

  private:
    std::shared_ptr<SimDesktop> desktop_;
};

}  // namespace quorvane::os::sim
