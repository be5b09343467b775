// A program clock that stands still until the test moves it. While one exists it is the program
// clock (support/clock.h): the Recorder, the account, the countdown, the border tracker and the
// upload retry all read it and sleep on it. Gone, it hands back the steady clock and lets every
// thread that still sleeps on it go on at once. Any thread may read, move or wait on it.
#pragma once

#include <chrono>
#include <memory>

#include "kit/wait.h"
#include "support/clock.h"

namespace quorvane::test {

class ManualClock {
  public:
    ManualClock();
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    [[nodiscard]] support::clock::Instant now() const;
    // Moves time on and wakes every sleeper whose deadline it reached.
    void advance(support::clock::Duration by);
    // Waits until a thread sleeps on this clock until `deadline`, at most `timeout` of real time;
    // false when none did. Lets a test move time only once the code it drives is asleep.
    [[nodiscard]] bool wait_for_sleeper(support::clock::Instant deadline,
                                        std::chrono::milliseconds timeout = patience) const;

  private:
    class Source;
    std::shared_ptr<Source> source_;
};

}  // namespace quorvane::test
