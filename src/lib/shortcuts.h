#pragma once

#include "shell/app.h"
#include "shell/shortcut.h"

namespace quorvane::lib {

// The handler of the two global shortcuts: ctrl+shift+3 starts a capture of the preferred display
// while none runs, ctrl+shift+4 stops the capture for saving.
void on_global_shortcut(const shell::AppHandle& app, const shell::Shortcut& shortcut, shell::ShortcutState state);

}  // namespace quorvane::lib
