#pragma once

// Starting a capture: `begin_capture`, the one place where a capture starts (the start commands,
// the shortcut and the region selector's confirmation all end in it), the choice of the preferred
// display, and how a start without a waiting page shows its failure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "session/recorder.h"
#include "shell/app.h"

namespace quorvane::session {

inline constexpr std::string_view not_signed_in = "not_signed_in";
inline constexpr std::string_view capture_already_running = "A capture is already running";
inline constexpr std::string_view no_display_found = "No display found";
inline constexpr std::string_view no_previous_region = "No previous region";
inline constexpr std::string_view saved_region_not_found = "Saved region not found";

using StartResult = std::expected<void, std::string>;

// Checks, in this order, that a user is signed in, that the target resolves and that no capture
// runs; then resets the Recorder for the new capture, minimizes the main window and opens the
// countdown window over the area. Two starts at once: exactly one succeeds.
[[nodiscard]] StartResult begin_capture(Recorder& recorder, const CaptureTarget& target);

// A capture of the preferred display: the stored `selected_display` when it is listed, else the
// primary display, else the first; "No display found" without displays.
[[nodiscard]] StartResult start_capture_on_display(const shell::AppHandle& app, Recorder& recorder,
                                                   std::optional<std::uint32_t> selected_display);

// Brings the main window forward and tells the pages: "app:sign-in-required" for "not_signed_in",
// "app:error" with the message otherwise.
void report_start_failure(const shell::AppHandle& app, std::string_view message);

}  // namespace quorvane::session
