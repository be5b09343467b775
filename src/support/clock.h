// The program clock: the monotonic instant that the program's deadlines, delays and time stamps
// read (the Recorder's click gates, the sign-in's age, the ID token's expiry), and the sleeps.
//
// It is the steady clock unless a test replaces its source with one it moves by hand, so that a
// test can let time pass instead of waiting for it. Any thread may read it or sleep on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvane::support::clock {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

[[nodiscard]] Instant now();

// Block the calling thread until the program clock has reached the deadline (tasks may sleep:
// their pool grows meanwhile). A length too long for the clock sleeps as good as forever.
void sleep_until(Instant deadline);
void sleep_for(Duration duration);

// Lets another thread cut sleeps short. A sleeper takes a ticket before it checks what makes it
// sleep; a wake after that ticket ends its sleep at once, even one that came before the sleep
// began, so none is missed.
class WakeSignal {
  public:
    using Ticket = std::uint64_t;

    [[nodiscard]] Ticket ticket() const { return wakes_.load(); }
    [[nodiscard]] bool woken_since(Ticket ticket) const { return wakes_.load() != ticket; }
    // Ends every sleep on this signal whose ticket was taken before.
    void wake();

  private:
    std::atomic<Ticket> wakes_{0};
};

// Until the deadline or a wake of `signal` after `ticket`; true when woken.
bool sleep_until(Instant deadline, const WakeSignal& signal, WakeSignal::Ticket ticket);

// Where the program clock's time comes from, when it is not the steady clock.
class Source {
  public:
    virtual ~Source() = default;
    [[nodiscard]] virtual Instant now() = 0;
    // Until the deadline, or until `cut_short()` holds: checked when the sleep begins and after
    // every `recheck_sleepers`. `cut_short` takes no lock.
    virtual void sleep_until(Instant deadline, const std::function<bool()>& cut_short) = 0;
    virtual void recheck_sleepers() = 0;
};

// Makes `source` the program clock, or the steady clock again for none. For tests. A sleep that
// has begun goes on with the source it began with.
void set_source(std::shared_ptr<Source> source);

}  // namespace quorvane::support::clock
