// The log target of the capture overlays: the countdown, the border and the selector.
#pragma once

#include <string_view>

namespace quorvane::overlay {

inline constexpr std::string_view log_target = "quorvane_desktop_lib::overlay";

}  // namespace quorvane::overlay
