// The program clock: the monotonic instant that the program's deadlines, delays and time stamps
// read (the Recorder's click gates, the sign-in's age, the ID token's expiry), and the sleeps.
//
// It is the steady clock unless a test replaces its source with one it moves by hand, so that a
// test can let time pass instead of waiting for it. Any thread may read it or sleep on it.
#pragma once

#include <chrono>
#include <memory>

namespace quorvane::support::clock {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

[[nodiscard]] Instant now();

// Block the calling thread until the program clock has reached the deadline (tasks may sleep:
// their pool grows meanwhile). A length too long for the clock sleeps as good as forever.
void sleep_until(Instant deadline);
void sleep_for(Duration duration);

// Where the program clock's time comes from, when it is not the steady clock.
class Source {
  public:
    virtual ~Source() = default;
    [[nodiscard]] virtual Instant now() = 0;
    virtual void sleep_until(Instant deadline) = 0;
};

// Makes `source` the program clock, or the steady clock again for none. For tests. A sleep that
// has begun goes on with the source it began with.
void set_source(std::shared_ptr<Source> source);

}  // namespace quorvane::support::clock
