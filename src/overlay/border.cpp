#include "overlay/border.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "os/facilities.h"
#include "overlay/log_target.h"
#include "overlay/overlay_window.h"
#include "platform/exclude_from_capture.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/panic.h"
#include "support/threads.h"
#include "windowing/window_labels.h"

namespace quorvane::overlay {

namespace {

std::mutex border_request_mutex;
std::optional<BorderRequest> border_request;
// Moved on by every show and close; a tracker runs only while it holds the value it began with.
std::atomic<std::uint64_t> border_generation{0};

std::optional<BorderRequest> take_border_request() {
    std::lock_guard lock(border_request_mutex);
    return std::exchange(border_request, std::nullopt);
}

shell::LogicalPosition border_position(double x, double y, double scale) {
    return {x / scale - border_pad, y / scale - border_pad};
}

shell::LogicalSize border_size(double w, double h, double scale) {
    return {w / scale + 2 * border_pad, h / scale + 2 * border_pad};
}

struct BorderTracker {
    // Weakly: the application keeps the border window the tracker runs for.
    shell::WeakAppHandle app;
    std::uint64_t generation = 0;
    std::uint32_t window_id = 0;
    screenshot::Rect last_frame;
    // The scale of the capture's start display, kept when the window moves to another display.
    double scale = 1.0;
};

void border_tracker_loop(BorderTracker tracker) {
    while (true) {
        support::clock::sleep_for(tracker_interval);
        if (border_generation.load() != tracker.generation) return;
        const auto app = tracker.app.lock();
        if (!app) return;
        const auto facilities = app->try_state<os::Facilities>();
        if (!facilities) return;
        const auto border = app->get_window(windowing::border_label);
        if (!border) return;
        const auto frame = screenshot::window_bounds_by_id(*facilities, tracker.window_id);
        // A window that is gone or unreadable leaves the border where it is.
        if (!frame || *frame == tracker.last_frame) continue;
        tracker.last_frame = *frame;
        (void)border->set_position(border_position(frame->x, frame->y, tracker.scale));
        (void)border->set_size(border_size(frame->w, frame->h, tracker.scale));
    }
}

}  // namespace

void set_border_request(BorderRequest request) {
    std::lock_guard lock(border_request_mutex);
    border_request = std::move(request);
}

shell::WindowSettings border_window_settings(const BorderRequest& request) {
    const screenshot::ResolvedTarget& a = request.area;
    const bool display_target = std::holds_alternative<screenshot::DisplayTarget>(request.target);
    return overlay_window_settings(std::string(windowing::border_label),
                                   fmt::format("index.html#/border?pad={}&ring={}", border_pad, display_target ? 0 : 1),
                                   "Quorvane Capture", border_position(a.x, a.y, a.scale),
                                   border_size(a.w, a.h, a.scale));
}

void show_border_overlay(const shell::AppHandle& app) {
    const std::optional<BorderRequest> request = take_border_request();
    if (!request) return;
    close_border_overlay(app);
    const std::uint64_t generation = border_generation.fetch_add(1) + 1;

    auto border = app.create_window(border_window_settings(*request));
    if (!border) {
        support::log::warn(log_target, "failed to create border overlay: {}", border.error().message);
        return;
    }
    (void)border->set_ignore_cursor_events(true);
    // The ring lies outside the captured area: the window's interior is cut away where the
    // system cannot keep the window out of captures.
    const auto ring = static_cast<std::uint32_t>(std::lround(border_pad * request->area.scale));
    if (const auto facilities = app.try_state<os::Facilities>())
        platform::exclude_from_capture(*facilities, *border, ring);

    const auto* window = std::get_if<screenshot::WindowTarget>(&request->target);
    if (window == nullptr) return;
    const screenshot::ResolvedTarget& a = request->area;
    BorderTracker tracker{app.weak(), generation, window->window_id, {a.x, a.y, a.w, a.h}, a.scale};
    auto thread = support::threads::spawn({.name = "border-tracker"}, [tracker = std::move(tracker)]() mutable {
        border_tracker_loop(std::move(tracker));
    });
    if (!thread) support::panic("failed to spawn border tracker");
}

void close_border_overlay(const shell::AppHandle& app) {
    border_generation.fetch_add(1);
    {
        std::lock_guard lock(border_request_mutex);
        border_request.reset();
    }
    if (auto border = app.get_window(windowing::border_label)) (void)border->close();
}

}  // namespace quorvane::overlay
