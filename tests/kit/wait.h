// Waiting for what a test cannot be told about: another thread's or process's work that sends no
// event (a window request carried out a moment later, a process that exits, a file that fills).
// Where the code under test offers a settle (pump until idle, a notifier, a recorded event, a
// reply that comes after the work), wait on that instead; where time itself must pass, move a
// ManualClock.
#pragma once

#include <chrono>
#include <functional>

namespace quorvane::test {

// How long a test waits for what must happen (a reply, an event, a program's start or exit, a
// window). Generous: the sanitizers slow a program many times over, and a two-core CI machine runs
// tests side by side; only a failing test waits it out. A check that something does not happen
// waits a short time of its own, stated where it is made.
inline constexpr std::chrono::milliseconds patience = std::chrono::seconds(30);

// Checks again and again until `check` holds; false once `timeout` of real time has passed
// without it. The bound is generous: it only ends a test that would otherwise hang. `pause` is
// the time between two checks; a costly check (a screen's pixels) takes a longer one.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout = patience,
                std::chrono::milliseconds pause = std::chrono::milliseconds(10));

}  // namespace quorvane::test
