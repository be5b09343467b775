#include "overlay/border.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "os/display_affinity.h"
#include "os/facilities.h"
#include "overlay/log_target.h"
#include "overlay/overlay_window.h"
#include "platform/exclude_from_capture.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/panic.h"
#include "support/process_slots.h"
#include "support/threads.h"
#include "windowing/window_labels.h"

namespace quorvane::overlay {

namespace {

struct BorderSlot {
    std::mutex mutex;
    std::optional<BorderRequest> request;  // under the mutex
    // Moved on by every show and close; a tracker runs only while it holds the value it began with.
    std::atomic<std::uint64_t> generation{0};

    // No border asked for and no tracker running: what a close leaves, and what tests start from.
    void reset() {
        generation.fetch_add(1);
        std::lock_guard lock(mutex);
        request.reset();
    }
};

BorderSlot& border_slot() {
    static constinit support::ProcessSlot<BorderSlot> slot;
    return slot.get();
}

std::optional<BorderRequest> take_border_request() {
    auto& border = border_slot();
    std::lock_guard lock(border.mutex);
    return std::exchange(border.request, std::nullopt);
}

shell::LogicalPosition border_position(double x, double y, double scale) {
    return {x / scale - border_pad, y / scale - border_pad};
}

shell::LogicalSize border_size(double w, double h, double scale) {
    return {w / scale + 2 * border_pad, h / scale + 2 * border_pad};
}

bool inside(const screenshot::Rect& outer, double x, double y, double w, double h) {
    return x >= outer.x && y >= outer.y && x + w <= outer.x + outer.w && y + h <= outer.y + outer.h;
}

bool overlaps(const screenshot::ResolvedTarget& area, double x, double y, double w, double h) {
    return x < area.x + area.w && area.x < x + w && y < area.y + area.h && area.y < y + h;
}

shell::LogicalPosition badge_position(const BadgePlace& place) {
    return {place.x / place.scale, place.y / place.scale};
}

void move_badge(const shell::AppHandle& app, const screenshot::ResolvedTarget& area) {
    const auto badge = app.get_window(windowing::badge_label);
    const auto facilities = app.try_state<os::Facilities>();
    if (!badge || !facilities) return;
    const BadgePlace place = badge_place(area, screenshot::list_displays(*facilities));
    (void)badge->set_position(badge_position(place), place.scale);
}

// The badge in a window of its own where the system would show the border's own badge in every
// screenshot; it follows the border's show and hide (windowing::show_border).
void show_badge_overlay(const shell::AppHandle& app, const os::Facilities& facilities,
                        const screenshot::ResolvedTarget& area) {
    const BadgePlace place = badge_place(area, screenshot::list_displays(facilities));
    auto badge = app.create_window(badge_window_settings(place));
    if (!badge) {
        support::log::warn(log_target, "failed to create the badge overlay: {}", badge.error().message);
        return;
    }
    (void)badge->set_ignore_cursor_events(true);
    // Over the area only in a whole-display capture of the only display: the capture then takes it
    // off the screen for each grab.
    platform::exclude_from_capture(facilities, *badge);
}

struct BorderTracker {
    // Weakly: the application keeps the border window the tracker runs for.
    shell::WeakAppHandle app;
    std::uint64_t generation = 0;
    std::uint32_t window_id = 0;
    screenshot::Rect last_frame;
    // The scale of the capture's start display, kept when the window moves to another display.
    double scale = 1.0;
    std::uint32_t display_id = 0;
};

void border_tracker_loop(BorderTracker tracker) {
    while (true) {
        support::clock::sleep_for(tracker_interval);
        if (border_slot().generation.load() != tracker.generation) return;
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
        (void)border->set_position(border_position(frame->x, frame->y, tracker.scale), tracker.scale);
        (void)border->set_size(border_size(frame->w, frame->h, tracker.scale));
        move_badge(*app, {frame->x, frame->y, frame->w, frame->h, tracker.scale, tracker.display_id});
    }
}

}  // namespace

BadgePlace badge_place(const screenshot::ResolvedTarget& area, const std::vector<screenshot::DisplayInfo>& displays) {
    const double w = badge_window_size.width * area.scale;
    const double h = badge_window_size.height * area.scale;
    // The page draws the badge 10 pixels in from the window's right edge: that edge lies 10 pixels
    // right of the area's, so that badge and area end at one line.
    const double inset = 10.0 * area.scale;
    const double right = area.x + area.w + inset;
    const auto home = std::find_if(displays.begin(), displays.end(),
                                   [&](const screenshot::DisplayInfo& d) { return d.id == area.display_id; });
    if (home != displays.end()) {
        const screenshot::Rect& d = home->rect;
        // Beside the area the window may move along the display's edge, never onto the area.
        const double x = std::clamp(right - w, d.x, std::max(d.x, d.x + d.w - w));
        const double ring = 4.0 * area.scale;
        for (const double y : {area.y - h, area.y + area.h + ring}) {
            if (inside(d, x, y, w, h) && !overlaps(area, x, y, w, h)) return {x, y, false, area.scale};
        }
    }
    for (const screenshot::DisplayInfo& display : displays) {
        if (display.id == area.display_id) continue;
        // That display's logical pixels: the shell maps the window back at its scale.
        const screenshot::Rect& d = display.rect;
        const double there_w = badge_window_size.width * display.scale;
        const double there_h = badge_window_size.height * display.scale;
        const double x = d.x + d.w - there_w;
        if (inside(d, x, d.y, there_w, there_h) && !overlaps(area, x, d.y, there_w, there_h)) {
            return {x, d.y, false, display.scale};
        }
    }
    // Where the border page draws its own badge: 10 pixels inside the area's top right corner.
    return {area.x + area.w - w, area.y, true, area.scale};
}

shell::WindowSettings badge_window_settings(const BadgePlace& place) {
    shell::WindowSettings settings =
        overlay_window_settings(std::string(windowing::badge_label), "index.html#/border?pad=0&ring=0",
                                "Quorvane Recording", badge_position(place), badge_window_size);
    settings.position_scale = place.scale;
    return settings;
}

void set_border_request(BorderRequest request) {
    auto& border = border_slot();
    std::lock_guard lock(border.mutex);
    border.request = std::move(request);
}

shell::WindowSettings border_window_settings(const BorderRequest& request, BadgeWindow badge) {
    const screenshot::ResolvedTarget& a = request.area;
    const bool display_target = std::holds_alternative<screenshot::DisplayTarget>(request.target);
    shell::WindowSettings settings =
        overlay_window_settings(std::string(windowing::border_label),
                                fmt::format("index.html#/border?pad={}&ring={}{}", border_pad, display_target ? 0 : 1,
                                            badge == BadgeWindow::apart ? "&badge=0" : ""),
                                "Quorvane Capture", border_position(a.x, a.y, a.scale), border_size(a.w, a.h, a.scale));
    settings.position_scale = a.scale;
    return settings;
}

void show_border_overlay(const shell::AppHandle& app) {
    const std::optional<BorderRequest> request = take_border_request();
    if (!request) return;
    close_border_overlay(app);
    const std::uint64_t generation = border_slot().generation.fetch_add(1) + 1;

    const auto facilities = app.try_state<os::Facilities>();
    const BadgeWindow badge =
        facilities && !facilities->display_affinity->excludes_from_captures() ? BadgeWindow::apart : BadgeWindow::none;
    auto border = app.create_window(border_window_settings(*request, badge));
    if (!border) {
        support::log::warn(log_target, "failed to create border overlay: {}", border.error().message);
        return;
    }
    (void)border->set_ignore_cursor_events(true);
    // The ring lies outside the captured area: the window's interior is cut away where the
    // system cannot keep the window out of captures. Only the band's whole pixels: at a scale
    // such as 125 % its 32.5 pixels rounded up would cover the area's first column.
    const auto ring = static_cast<std::uint32_t>(std::floor(border_pad * request->area.scale));
    if (facilities) {
        platform::exclude_from_capture(*facilities, *border, ring);
        if (badge == BadgeWindow::apart) show_badge_overlay(app, *facilities, request->area);
    }

    const auto* window = std::get_if<screenshot::WindowTarget>(&request->target);
    if (window == nullptr) return;
    const screenshot::ResolvedTarget& a = request->area;
    BorderTracker tracker{app.weak(), generation, window->window_id, {a.x, a.y, a.w, a.h}, a.scale, a.display_id};
    auto thread = support::threads::spawn({.name = "border-tracker"}, [tracker = std::move(tracker)]() mutable {
        border_tracker_loop(std::move(tracker));
    });
    if (!thread) support::panic("failed to spawn border tracker");
}

void close_border_overlay(const shell::AppHandle& app) {
    border_slot().reset();
    if (auto border = app.get_window(windowing::border_label)) (void)border->close();
    if (auto badge = app.get_window(windowing::badge_label)) (void)badge->close();
}

}  // namespace quorvane::overlay
