/*
 * Runs the wait before a capture and swaps the countdown window for the border when it ends. The
 * first begin_countdown after a reset fixes the deadline, sets ready and spawns a thread that
 * sleeps, closes the window and shows the border. The watchdog sleeps longer and makes the same
 * swap only if it finds ready still false. They share one slot, so reset_countdown has to come
 * first, or a new countdown would meet the previous one's flags.
 */
#include "overlay/countdown.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "overlay/border.h"
#include "overlay/log_target.h"
#include "overlay/overlay_window.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/process_slots.h"
#include "support/threads.h"
#include "windowing/window_labels.h"

namespace quorvane::overlay {

namespace {

// The mutex keeps started and deadline consistent with each other; ready is atomic because the
// watchdog reads it without the lock.
struct CountdownSlot {
    std::mutex mutex;
    bool started = false;
    std::uint64_t deadline = 0;  // Unix epoch milliseconds, while started
    // The countdown page of the current capture has called countdown_begin.
    std::atomic<bool> ready{false};

    // No countdown, as the process starts; for tests.
    void reset() {
        {
            std::lock_guard lock(mutex);
            started = false;
            deadline = 0;
        }
        ready.store(false);
    }
};

CountdownSlot& countdown_slot() {
    static constinit support::ProcessSlot<CountdownSlot> slot;
    return slot.get();
}

// An absurd length still sleeps as good as forever, without overflowing the clock.
constexpr std::uint64_t longest_sleep_ms = 1'000'000'000'000;

// Clamps to the largest value instead of wrapping, testing before each multiplication or addition:
// 3 s with 2,500 ms extra gives 5,500.
std::uint64_t saturating_ms(std::uint64_t secs, std::uint64_t extra_ms = 0) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t ms = secs > max / 1000 ? max : secs * 1000;
    return ms > max - extra_ms ? max : ms + extra_ms;
}

void sleep_ms(std::uint64_t ms) {
    // The cap also keeps the unsigned count within the signed range of chrono's milliseconds.
    support::clock::sleep_for(std::chrono::milliseconds(std::min(ms, longest_sleep_ms)));
}

}  // namespace

shell::WindowSettings countdown_window_settings(const screenshot::ResolvedTarget& area, bool display_target,
                                                std::string title) {
    shell::WindowSettings settings = overlay_window_settings(
        std::string(windowing::countdown_label),
        fmt::format("index.html#/countdown?secs={}&radius={}", countdown_seconds, display_target ? 0 : 13),
        std::move(title), {area.x / area.scale, area.y / area.scale}, {area.w / area.scale, area.h / area.scale});
    // The page size above is logical: an area 1920 pixels wide at scale 1.5 becomes 1280.
    settings.position_scale = area.scale;
    return settings;
}

void reset_countdown() {
    auto& countdown = countdown_slot();
    {
        std::lock_guard lock(countdown.mutex);
        // The old deadline may stay, since begin_countdown overwrites it whenever started is
        // false.
        countdown.started = false;
    }
    countdown.ready.store(false);
}

std::uint64_t epoch_millis_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A negative count cast to unsigned would become a huge time.
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::uint64_t begin_countdown(const shell::AppHandle& app, std::uint64_t secs) {
    auto& countdown = countdown_slot();
    std::uint64_t deadline = 0;
    bool fixed_now = false;
    {
        std::lock_guard lock(countdown.mutex);
        if (!countdown.started) {
            const std::uint64_t now = epoch_millis_now();
            const std::uint64_t length = saturating_ms(secs);
            // Saturates, as a wrapped sum would be a deadline long past.
            countdown.deadline = now > std::numeric_limits<std::uint64_t>::max() - length
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : now + length;
            countdown.started = true;
            fixed_now = true;
        }
        deadline = countdown.deadline;
    }
    // True only for the call that set started, so repeated calls spawn no second thread; the log
    // and the spawn run after the lock is released.
    if (fixed_now) {
        countdown.ready.store(true);
        support::log::debug(log_target, "countdown: overlay painted, {}s clock starts now", secs);
        // A thread that cannot start leaves the countdown window up until the capture ends.
        (void)support::threads::spawn({.name = "countdown"},
                                      [app = app.weak(), secs] { run_countdown_thread(app, secs); });
    }
    return deadline;
}

void run_countdown_thread(const shell::WeakAppHandle& app, std::uint64_t secs) {
    sleep_ms(saturating_ms(secs));
    const auto held = app.lock();
    if (!held) return;
    close_countdown_overlay(*held);
    // A capture stopped or discarded meanwhile has emptied the border request: nothing shows.
    show_border_overlay(*held);
}

void countdown_watchdog(const shell::WeakAppHandle& app, std::uint64_t secs) {
    sleep_ms(saturating_ms(secs, watchdog_grace_ms));
    // A page that reported, however late, has its own thread for the swap: with 3 s, one ready at
    // 5,000 ms runs on although the watchdog wakes at 5,500.
    if (countdown_slot().ready.load()) return;
    const auto held = app.lock();
    if (!held) return;
    support::log::warn(log_target, "countdown overlay never reported ready; closing it");
    close_countdown_overlay(*held);
    show_border_overlay(*held);
}

void close_countdown_overlay(const shell::AppHandle& app) {
    auto& countdown = countdown_slot();
    {
        std::lock_guard lock(countdown.mutex);
        // ready is left alone, so that closing does not make a watchdog waking later take the page
        // for one that never reported.
        countdown.started = false;
    }
    if (auto countdown = app.get_window(windowing::countdown_label)) (void)countdown->close();
}

}  // namespace quorvane::overlay
