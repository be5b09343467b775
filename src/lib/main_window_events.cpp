/*
 * Handles the main window's resize and close events: a resize re-reads the minimized state to show
 * or hide the border, and a close request exits the app unless the recorder is busy.
 */
#include "lib/main_window_events.h"

#include "session/recorder.h"
#include "windowing/window_labels.h"
#include "windowing/window_moves.h"

namespace quorvane::lib {
namespace {

void follow_main_minimized(const shell::AppHandle& app, const shell::Window& main) {
    if (!app.get_window(windowing::border_label)) return;
    // A failed query counts as not minimized, so the border is then hidden.
    const auto minimized = main.is_minimized();
    if (minimized && *minimized) {
        windowing::show_border(app);
    } else {
        windowing::hide_border(app);
    }
}

// Without a managed Recorder there is no capture, so closing exits; a phase other than idle counts
// as one.
bool capture_under_way(const shell::AppHandle& app) {
    const auto recorder = app.try_state<session::Recorder>();
    return recorder && recorder->snapshot().phase != session::RecorderPhase::idle;
}

}  // namespace

void on_main_window_event(const shell::Window& window, const shell::WindowEvent& event) {
    if (window.label() != windowing::main_label) return;
    const shell::AppHandle app = window.app_handle();
    if (std::holds_alternative<shell::Resized>(event)) {
        follow_main_minimized(app, window);
    } else if (const auto* close = std::get_if<shell::CloseRequested>(&event)) {
        if (capture_under_way(app)) {
            close->prevent_close();
            windowing::minimize_main_show_border(app);
        } else {
            app.exit(0);
        }
    }
}

}  // namespace quorvane::lib
