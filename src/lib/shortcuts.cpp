#include "lib/shortcuts.h"

#include "commands/settings.h"
#include "session/capture_start.h"
#include "session/recorder.h"

namespace quorvane::lib {

void on_global_shortcut(const shell::AppHandle& app, const shell::Shortcut& shortcut, shell::ShortcutState state) {
    if (state != shell::ShortcutState::pressed) return;
    // Only the two registered shortcuts reach here, so the key alone tells them apart.
    const std::shared_ptr<session::Recorder> recorder = app.shared_state<session::Recorder>();
    if (shortcut.key == shell::Key::digit3) {
        if (recorder->snapshot().phase != session::RecorderPhase::idle) return;
        const auto selected = app.state<commands::SettingsState>().with_lock(
            [](const commands::Settings& settings) { return settings.selected_display; });
        // No page waits for an answer: a failure brings the main window forward and tells the pages.
        if (auto started = session::start_capture_on_display(app, *recorder, selected); !started)
            session::report_start_failure(app, started.error());
    } else if (shortcut.key == shell::Key::digit4) {
        recorder->request_save();
    }
}

}  // namespace quorvane::lib
