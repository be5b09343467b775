#include "session/click_worker.h"

#include <algorithm>
#include <cmath>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "config/app_identity.h"
#include "platform/element_naming.h"
#include "screenshot/displays.h"
#include "session/recorder.h"
#include "session/state.h"
#include "session/step_upload.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/panic.h"
#include "support/threads.h"
#include "support/uuid.h"
#include "windowing/window_labels.h"

namespace quorvane::session {

namespace {

constexpr std::string_view display_disappeared = "Display disappeared";
constexpr std::string_view region_off_screen = "Capture region is off screen";

// What the acceptance copies out of the Recorder for the slow work.
struct AcceptedForWork {
    std::string session_id;
    CaptureTarget target;
    std::uint64_t index = 0;
};

// The phase test: recording, or stopped for saving after the click was pressed.
bool phase_lets_through(const RecorderFields& fields, support::clock::Instant at) {
    if (fields.phase == RecorderPhase::recording) return true;
    return fields.phase == RecorderPhase::pending_save && fields.stop_instant && at < *fields.stop_instant;
}

bool repeats_last_step(const RecorderFields& fields, const listener::ClickEvent& click) {
    if (!fields.last_accepted_click) return false;
    const AcceptedClick& last = *fields.last_accepted_click;
    const bool soon = click.at < last.at || click.at - last.at < debounce_interval;
    return soon && std::hypot(click.x - last.x, click.y - last.y) <= debounce_distance;
}

// The acceptance: the cheap tests of a click, under the Recorder's lock.
std::optional<AcceptedForWork> accept(Recorder& recorder, const listener::ClickEvent& click) {
    return recorder.with_lock([&](const RecorderFields& fields) -> std::optional<AcceptedForWork> {
        if (!phase_lets_through(fields, click.at)) return std::nullopt;
        if (click.at < fields.clicks_not_before) return std::nullopt;
        if (repeats_last_step(fields, click)) return std::nullopt;
        if (!fields.session_id || !fields.target) return std::nullopt;
        return AcceptedForWork{*fields.session_id, *fields.target, fields.steps.size()};
    });
}

// Whether the click lies on one of the program's windows other than the border overlay: inside
// its outer frame (title bar and borders included). One query per window.
bool on_own_window(const shell::AppHandle& app, double x, double y) {
    for (const shell::Window& window : app.windows()) {
        // The border and its badge let clicks through to what lies beneath.
        if (window.label() == windowing::border_label || window.label() == windowing::badge_label) continue;
        const auto state = window.state();
        if (!state || !state->visible) continue;
        // A minimized window has no frame on the screen (Windows parks it far outside).
        if (state->minimized) continue;
        const double scale = state->scale_factor;
        const double left = state->position.x * scale;
        const double top = state->position.y * scale;
        const double right = left + state->outer_size.width * scale;
        const double bottom = top + state->outer_size.height * scale;
        if (left <= x && x < right && top <= y && y < bottom) return true;
    }
    return false;
}

// A whole pixel offset or length for the capture facility: rounded, halves away from zero, and
// held within the facility's range.
std::uint32_t capture_pixels(double value) {
    const double rounded = std::round(value);
    if (!(rounded > 0.0)) return 0;
    if (rounded >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(rounded);
}

// Steps B 4 to 6: the screenshot of the area, clipped to its display.
std::expected<os::RgbaImage, std::string> take_screenshot(os::ScreenCapture& capture,
                                                          const screenshot::ResolvedTarget& area) {
    auto monitors = capture.monitors();
    if (!monitors) return std::unexpected(std::string(display_disappeared));
    const auto monitor = std::find_if(monitors->begin(), monitors->end(), [&](os::MonitorHandle handle) {
        return os::low_32_bits(handle) == area.display_id;
    });
    if (monitor == monitors->end()) return std::unexpected(std::string(display_disappeared));
    const auto display = screenshot::read_monitor_bounds(capture, *monitor);
    if (!display) return std::unexpected(std::string(screenshot::display_bounds_unavailable));

    const double left = std::max(area.x, display->x);
    const double right = std::min(area.x + area.w, display->x + display->w);
    const double top = std::max(area.y, display->y);
    const double bottom = std::min(area.y + area.h, display->y + display->h);
    const double width = right - left;
    const double height = bottom - top;
    if (!(width >= min_capture_extent) || !(height >= min_capture_extent))
        return std::unexpected(std::string(region_off_screen));

    if (left == display->x && top == display->y && width == display->w && height == display->h) {
        auto whole = capture.capture_monitor(*monitor);
        if (!whole) return std::unexpected(std::move(whole.error().message));
        return std::move(*whole);
    }
    // Rounded apart, an edge and a length can overhang the monitor by a pixel (2.5 + 1917.5 at
    // 125 % gives 3 + 1918 on a 1920 wide monitor), which every capture facility refuses: the
    // rounded area is held on the monitor.
    const std::uint32_t x = capture_pixels(left - display->x);
    const std::uint32_t y = capture_pixels(top - display->y);
    const std::uint32_t monitor_w = capture_pixels(display->w);
    const std::uint32_t monitor_h = capture_pixels(display->h);
    const std::uint32_t w = std::min(capture_pixels(width), monitor_w > x ? monitor_w - x : 0u);
    const std::uint32_t h = std::min(capture_pixels(height), monitor_h > y ? monitor_h - y : 0u);
    auto image = capture.capture_area(*monitor, x, y, w, h);
    if (!image) return std::unexpected(std::move(image.error().message));
    return std::move(*image);
}

}  // namespace

void handle_click(const std::shared_ptr<Recorder>& recorder, const std::shared_ptr<os::Facilities>& os,
                  const listener::ClickEvent& click, FrameBudget& frames) {
    // Accept: the cheap tests, under the lock.
    const auto accepted = accept(*recorder, click);
    if (!accepted) return;

    // Capture and name: the slow work, without any lock.
    if (!os || !os->screen_capture) return;  // nothing to capture with
    const auto app = recorder->app();
    if (!app || on_own_window(*app, click.x, click.y)) return;
    const auto area = screenshot::resolve_target_display(*os, accepted->target);
    if (!area) return;
    if (!(area->x <= click.x && click.x < area->x + area->w && area->y <= click.y && click.y < area->y + area->h))
        return;
    auto image = take_screenshot(*os->screen_capture, *area);
    if (!image) {
        support::log::warn(log_target, "screenshot failed: {}", image.error());
        return;
    }
    // Named only after the screenshot, so the picture shows the moment of the click.
    const config::AppIdentity* identity = config::app_identity();
    const platform::OwnProgram own_program =
        identity ? platform::OwnProgram{identity->product_name, identity->identifier, identity->executable_path}
                 : platform::OwnProgram{};
    const auto named = platform::describe_click_at(*os, &own_program, click.x, click.y);
    if (named && named->own) return;  // the program's own interface or its task-bar button
    std::string description = named ? named->text : std::string("Click here");
    std::string step_id = support::Uuid::new_v4().hyphenated();
    const double rel_x = (click.x - area->x) / area->scale;
    const double rel_y = (click.y - area->y) / area->scale;
    support::log::debug(log_target, "step {}: click ({}, {}) in area ({}, {}, {}x{} at scale {}) at ({}, {}): {}",
                        accepted->index, click.x, click.y, area->x, area->y, area->w, area->h, area->scale, rel_x,
                        rel_y, description);

    // Append, if the capture is still the one the click was accepted for.
    const auto step_count = recorder->with_lock([&](RecorderFields& fields) -> std::optional<std::uint64_t> {
        if (!phase_lets_through(fields, click.at) || fields.session_id != accepted->session_id ||
            fields.steps.size() != accepted->index)
            return std::nullopt;
        fields.steps.push_back(StepEntry{description, accepted->index});
        fields.upload_results.emplace_back();
        fields.pending_uploads += 1;
        fields.last_accepted_click = AcceptedClick{click.at, click.x, click.y};
        return fields.steps.size();
    });
    if (!step_count) return;

    // Publish: tell the pages, upload, and stop at the step limit. The upload waits for room among the
    // frames not yet encoded; the next click waits with it.
    publish_state(*recorder);
    auto frame = frames.acquire(image->pixels().size());
    start_step_upload(recorder, StepUpload{.session_id = accepted->session_id,
                                           .index = accepted->index,
                                           .step_id = std::move(step_id),
                                           .description = std::move(description),
                                           .x = rel_x,
                                           .y = rel_y,
                                           .screenshot = std::move(*image),
                                           .frame = std::move(frame)});
    if (*step_count >= step_limit) recorder->request_save();
}

void click_worker_main(listener::ClickReceiver clicks, std::shared_ptr<Recorder> recorder,
                       std::shared_ptr<os::Facilities> os) {
    while (auto click = clicks.recv()) handle_click(recorder, os, *click);
}

void start_click_worker(listener::ClickReceiver clicks, std::shared_ptr<Recorder> recorder,
                        std::shared_ptr<os::Facilities> os) {
    auto thread = support::threads::spawn(
        {.name = "capture-worker"},
        [clicks = std::move(clicks), recorder = std::move(recorder), os = std::move(os)]() mutable {
            click_worker_main(std::move(clicks), std::move(recorder), std::move(os));
        });
    if (!thread) support::panic("failed to spawn capture worker: {}", thread.error().message);
    // Not joined: the worker runs until the process ends.
}

}  // namespace quorvane::session
