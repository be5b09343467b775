#pragma once

// Bodies of the commands that move the program's windows.

#include "commands/command_binding.h"
#include "shell/app.h"

namespace quorvane::commands {

// Minimizes the main window and shows the border window when one exists.
[[nodiscard]] CommandResult hide_main_window(const shell::AppHandle& app);

}  // namespace quorvane::commands
