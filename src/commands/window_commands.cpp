/*
 * Hands the hide command to the windowing layer, then answers null whatever happened there.
 */
#include "commands/window_commands.h"

#include "windowing/window_moves.h"

namespace quorvane::commands {

CommandResult hide_main_window(const shell::AppHandle& app) {
    windowing::minimize_main_show_border(app);
    return null_answer();
}

}  // namespace quorvane::commands
