// The log target of the platform code: element naming, the task-bar test, exclusion from capture.
#pragma once

#include <string_view>

namespace quorvane::platform {

inline constexpr std::string_view log_target = "quorvane_desktop_lib::platform::windows";

}  // namespace quorvane::platform
