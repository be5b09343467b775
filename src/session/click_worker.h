#pragma once

// The click worker: turns left clicks into steps, one click at a time on the thread
// "capture-worker". A click counts when the capture records (phase, suppression, not a repeat of
// the last step), lies inside the captured area and not on the program's own windows or
// interface; it then becomes a step with a screenshot and a description, and its upload starts.
// Every other click is dropped without an event.

#include <chrono>
#include <cstdint>
#include <memory>

#include "listener/click_channel.h"
#include "os/facilities.h"
#include "session/step_upload.h"

namespace quorvane::session {

class Recorder;

// A click less than this after the last accepted one, and at most this far from it, is a repeat.
inline constexpr std::chrono::milliseconds debounce_interval{500};
inline constexpr double debounce_distance = 12.0;  // physical pixels
// The narrowest and lowest area that is captured, physical pixels.
inline constexpr double min_capture_extent = 2.0;
// The step count at which the capture is stopped for saving.
inline constexpr std::uint64_t step_limit = 500;

// One click, start to end: a step (published, its upload started) or nothing. The upload starts
// once its screenshot fits in `frames`.
void handle_click(const std::shared_ptr<Recorder>& recorder, const std::shared_ptr<os::Facilities>& os,
                  const listener::ClickEvent& click, FrameBudget& frames = frame_budget());

// Receives clicks until every sending end is gone.
void click_worker_main(listener::ClickReceiver clicks, std::shared_ptr<Recorder> recorder,
                       std::shared_ptr<os::Facilities> os);

// Starts the thread "capture-worker"; a thread that cannot start is a panic.
void start_click_worker(listener::ClickReceiver clicks, std::shared_ptr<Recorder> recorder,
                        std::shared_ptr<os::Facilities> os);

}  // namespace quorvane::session
