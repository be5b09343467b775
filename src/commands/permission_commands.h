#pragma once

// Bodies of the commands that ask what this platform requires before a capture: no permission,
// no translocation; the answers are fixed.

#include <string>

#include "commands/command_binding.h"

namespace quorvane::commands {

// {"accessibility": true, "screenRecording": true}: this platform asks for neither.
[[nodiscard]] support::json::Ordered permissions_object();
[[nodiscard]] CommandResult get_permissions();
// false on this platform (the page skips its update check on true).
[[nodiscard]] CommandResult is_translocated();
// Accept any kind and do nothing on this platform.
[[nodiscard]] CommandResult request_permission(const std::string& kind);
[[nodiscard]] CommandResult open_permission_settings(const std::string& kind);

}  // namespace quorvane::commands
