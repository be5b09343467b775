#pragma once

// The countdown overlay shown before a capture begins (window label "countdown"): the countdown's
// slot and ready flag, the fixing of its deadline when the page has painted, and the two threads
// that swap the countdown window for the border ("countdown" and "countdown-watchdog").

#include <cstdint>
#include <string_view>

#include "screenshot/displays.h"
#include "shell/app.h"
#include "shell/window_settings.h"

namespace quorvane::overlay {

// The countdown's length in seconds, in the page's URL and for the watchdog.
inline constexpr std::uint64_t countdown_seconds = 3;
// How much longer than the countdown the watchdog waits for the page.
inline constexpr std::uint64_t watchdog_grace_ms = 2'500;

// The countdown window over exactly the captured area (logical pixels of its display): undecorated,
// transparent, always on top, out of the task bar, not focused, on every workspace. The page gets
// secs 3 and the corner radius "0" for a display capture, "13" otherwise.
[[nodiscard]] shell::WindowSettings countdown_window_settings(const screenshot::ResolvedTarget& area,
                                                              bool display_target, std::string title);

// A new countdown: not started, not ready. Done by a capture start before its countdown window.
void reset_countdown();

// Fixes the countdown's deadline (Unix epoch milliseconds) the first time the page asks and starts
// the thread "countdown"; a later call answers the same deadline and starts nothing.
[[nodiscard]] std::uint64_t begin_countdown(const shell::AppHandle& app, std::uint64_t secs);

// The wall clock as Unix epoch milliseconds; 0 before 1970.
[[nodiscard]] std::uint64_t epoch_millis_now();

// Body of the thread "countdown": after the countdown, the countdown window goes and the border
// comes (when a capture still asks for one). Both threads hold the application weakly: the page
// sets the length, and a sleeping thread must not keep an application that has ended.
void run_countdown_thread(const shell::WeakAppHandle& app, std::uint64_t secs);

// Body of the thread "countdown-watchdog": when the page never reported ready within the
// countdown plus 2.5 s, closes the countdown window and shows the border.
void countdown_watchdog(const shell::WeakAppHandle& app, std::uint64_t secs);

// Marks the countdown not started and requests the close of the countdown window when one exists.
void close_countdown_overlay(const shell::AppHandle& app);

}  // namespace quorvane::overlay
