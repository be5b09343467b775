#pragma once

// The accessibility tree of the X11 desktop over AT-SPI (its D-Bus protocol, on a connection of
// its own that any thread may call on): the element at a point is the deepest accessible under it
// in the application that owns the topmost window there, popups first (an open menu's items are
// found in its popup, wherever the element they hang under lies); roles map onto the control
// types the naming algorithm knows.

#include <cstdint>
#include <memory>

#include "os/automation.h"

namespace quorvane::os::x11 {

class X11Desktop;

// The control type of an AT-SPI role (its numeric value, as libatspi numbers them).
[[nodiscard]] std::int32_t control_type_of_role(int role);

class X11Automation final : public Automation {
  public:
    // `desktop` finds the top-level window under a point.
    explicit X11Automation(std::shared_ptr<X11Desktop> desktop);
    ~X11Automation() override;

    // Connects to the accessibility bus when no live connection is there yet.
    AutomationResult<std::unique_ptr<AutomationInstance>> create_instance() override;

    // The connection to the accessibility bus that every thread's instance shares.
    class Bus;

  private:
    std::shared_ptr<X11Desktop> desktop_;
    std::shared_ptr<Bus> bus_;
};

}  // namespace quorvane::os::x11
