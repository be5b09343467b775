// The permission list of the pages for the shell's own commands: one grant for the program's windows
// (the four of the pages, and the border's badge where it has a window of its own) and its own
// pages only, resolved into the allowed commands, and the URL opener's scope.
#pragma once

#include <span>
#include <string_view>

#include "shell/permissions.h"

namespace quorvane::config {

// The shell commands ("<service>|<command>") that every page of the program may call, sorted.
[[nodiscard]] std::span<const std::string_view> allowed_shell_commands();

// The resolved list the shell consults: every allowed command for "badge", "border", "countdown", "main"
// and "selector" from local pages, nothing denied, the opener's URL scope.
[[nodiscard]] shell::Permissions app_permissions();

}  // namespace quorvane::config
