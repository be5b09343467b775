#pragma once

// The account's commands of the pages: sign-in, sign-out, the workspace and the armed-record flag.

#include "commands/command_binding.h"

namespace quorvane::commands {

// null once the browser was asked to open the sign-in page; else the URL opener's error.
[[nodiscard]] CommandResult begin_browser_sign_in_command(const shell::AppHandle& app);
// {} while the armed-record flag is set, else null; never changes the flag.
[[nodiscard]] CommandResult armed_record_command();
[[nodiscard]] CommandResult clear_armed_record_command();
// Never fails.
[[nodiscard]] CommandResult sign_out_command();
// The signed-in session's workspace, or null.
[[nodiscard]] CommandResult current_workspace_command();

}  // namespace quorvane::commands
