/*
 * Turns a request to record a display, region or window into a running capture, or returns the
 * text of why it cannot start. The target is resolved to an area first; then the Recorder goes
 * from idle to recording in one step under its lock, and the windows are changed only after that
 * lock is released. Starting on a display picks the display and goes through the same path. A
 * failed start comes back as a string, which the failure report compares with the sign-in constant
 * to choose the event it sends.
 */
#include "session/capture_start.h"

#include <algorithm>
#include <chrono>

#include "auth/account.h"
#include "deeplink/link_handler.h"
#include "os/facilities.h"
#include "overlay/border.h"
#include "overlay/countdown.h"
#include "overlay/log_target.h"
#include "platform/exclude_from_capture.h"
#include "screenshot/displays.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/threads.h"
#include "support/uuid.h"
#include "windowing/app_error.h"
#include "windowing/window_moves.h"

namespace quorvane::session {

namespace {

// The click worker drops clicks older than the start plus this span: with a start at 10 s, a click
// at 12.9 s is ignored and one at 13 s passes this test. The millisecond constant below is the
// same span and must change with it.
constexpr std::chrono::seconds start_hold_off{3};
constexpr std::uint64_t start_hold_off_ms = 3000;

StartResult start_failure(std::string_view message) { return std::unexpected(std::string(message)); }

constexpr std::string_view application_ended = "the application has ended";

// The countdown window over the area, then its watchdog. When the window cannot be built the
// watchdog still shows the border once the countdown's time has passed, so the capture is never
// left without one.
void open_countdown(const shell::AppHandle& app, const os::Facilities& os, const CaptureTarget& target,
                    const screenshot::ResolvedTarget& area) {
    const auto t0 = std::chrono::steady_clock::now();
    auto window = app.create_window(overlay::countdown_window_settings(
        area, std::holds_alternative<DisplayTarget>(target), app.context().package_info.name));
    // A failed window is only logged: the Recorder is already recording by now, and the start
    // still counts as a success.
    if (window) {
        (void)window->set_ignore_cursor_events(true);
        platform::exclude_from_capture(os, *window);
        support::log::debug(
            overlay::log_target, "countdown: window built in {}ms",
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    } else {
        support::log::warn(overlay::log_target, "failed to create countdown overlay: {}", window.error().message);
    }
    (void)support::threads::spawn({.name = "countdown-watchdog"},
                                  [app = app.weak()] { overlay::countdown_watchdog(app, overlay::countdown_seconds); });
}

}  // namespace

StartResult begin_capture(Recorder& recorder, const CaptureTarget& target) {
    // `app` below refers into `held`, so `held` has to live until the function returns.
    const auto held = recorder.app();
    if (!held) return start_failure(application_ended);
    const shell::AppHandle& app = *held;
    if (!auth::is_signed_in()) return start_failure(not_signed_in);

    const auto facilities = app.try_state<os::Facilities>();
    if (!facilities) return start_failure(screenshot::display_not_found);
    auto area = screenshot::resolve_target_display(*facilities, target);
    if (!area) return std::unexpected(std::move(area.error()));

    // Testing for idle and leaving it happen under one lock, so a second start finds the phase
    // changed and returns false with the running capture's fields untouched.
    const bool started = recorder.with_lock([&](RecorderFields& fields) {
        if (fields.phase != RecorderPhase::idle) return false;
        const support::clock::Instant now = support::clock::now();
        // Reset comes first, so that the values assigned below stand.
        fields.reset(now);
        fields.phase = RecorderPhase::recording;
        // A fresh id for each capture lets the click worker discard a click accepted for an
        // earlier one.
        fields.session_id = support::Uuid::new_v4().hyphenated();
        fields.target = target;
        // The one nesting of the program: the Recorder's lock, then the armed-record flag's.
        deeplink::clear_armed_record();
        fields.clicks_not_before = now + start_hold_off;
        return true;
    });
    if (!started) return start_failure(capture_already_running);

    windowing::minimize_main_show_border(app);
    overlay::close_countdown_overlay(app);
    overlay::reset_countdown();
    // Set before the countdown opens, so the request is in place when the watchdog thread starts.
    overlay::set_border_request({target, *area});
    open_countdown(app, *facilities, target, *area);
    recorder.suppress_clicks_for(start_hold_off_ms);
    publish_state(recorder);
    return {};
}

StartResult start_capture_on_display(const shell::AppHandle& app, Recorder& recorder,
                                     std::optional<std::uint32_t> selected_display) {
    const std::vector<screenshot::DisplayInfo> displays = screenshot::app_displays(app);
    auto chosen = displays.end();
    if (selected_display)
        chosen =
            std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.id == *selected_display; });
    // Reached with no selection or an unlisted one: with displays 1 and 2, 2 being primary, a
    // stored 7 gives 2.
    if (chosen == displays.end())
        chosen = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.is_primary; });
    // On an empty list begin equals end, which the next test catches before `chosen` is
    // dereferenced.
    if (chosen == displays.end()) chosen = displays.begin();
    if (chosen == displays.end()) return start_failure(no_display_found);
    return begin_capture(recorder, DisplayTarget{chosen->id});
}

void report_start_failure(const shell::AppHandle& app, std::string_view message) {
    windowing::hide_border_focus_main(app);
    // Matched by text, so the sign-in failure has to arrive here unaltered.
    if (message == not_signed_in) {
        (void)app.emit("app:sign-in-required", nullptr);
    } else {
        (void)windowing::emit_app_error(app, message);
    }
}

}  // namespace quorvane::session
