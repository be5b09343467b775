// The log target of the desktop shell's core and services; each backend and the updater log
// under a target of their own below it.
#pragma once

#include <string_view>

namespace quorvane::shell {

inline constexpr std::string_view log_target = "quorvane_desktop_lib::shell";

}  // namespace quorvane::shell
