#include "lib/shortcuts.h"

#include "session/recorder.h"

namespace quorvane::lib {

void on_global_shortcut(const shell::AppHandle& app, const shell::Shortcut& shortcut, shell::ShortcutState state) {
    if (state != shell::ShortcutState::pressed) return;
    // Only the two registered shortcuts reach here, so the key alone tells them apart.
    const std::shared_ptr<session::Recorder> recorder = app.shared_state<session::Recorder>();
    if (shortcut.key == shell::Key::digit4) recorder->request_save();
}

}  // namespace quorvane::lib
