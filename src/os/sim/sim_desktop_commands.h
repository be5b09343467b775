#pragma once

// The "sim|" commands that script the simulated desktop, as plain handlers of JSON arguments: the
// headless program registers them with its shell (docs/page-protocol.md lists them).
//
//   sim|desktop      {monitors?, windows?, fail?}  replaces what is given
//   sim|move_window  {handle, x, y, width, height}
//   sim|input        {events: [...]}               feeds the low-level hooks
//   sim|affinity     {handle}                      a window's display affinity, or null

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "os/sim/sim_commands.h"
#include "os/sim/sim_desktop.h"
#include "support/json.h"

namespace quorvane::os::sim {

[[nodiscard]] std::vector<Command> desktop_commands(std::shared_ptr<SimDesktop> desktop);

// Applies a desktop description ({monitors?, windows?, fail?, hook_errors?}), the form of
// "sim|desktop" plus the hook failures that only a start can set.
[[nodiscard]] std::expected<void, std::string> apply_desktop_description(SimDesktop& desktop,
                                                                         const support::json::Value& description);

}  // namespace quorvane::os::sim
