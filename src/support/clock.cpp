#include "support/clock.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "support/process_slots.h"

namespace quorvane::support::clock {

namespace {

struct SourceSlot {
    std::mutex mutex;
    std::shared_ptr<Source> replaced;  // none: the steady clock
};

SourceSlot& source_slot() {
    static constinit ProcessSlot<SourceSlot> slot;
    return slot.get();
}

// The steady clock's sleeps that a wake signal may cut short wait here; a wake lets each check
// its own signal.
std::mutex steady_sleep_mutex;
std::condition_variable steady_sleep_woken;

std::shared_ptr<Source> current_source() {
    auto& slot = source_slot();
    std::lock_guard lock(slot.mutex);
    return slot.replaced;
}

// `instant + by`, at most the clock's last instant.
Instant saturating_add(Instant instant, Duration by) {
    if (by > Duration::zero() && Instant::max() - instant <= by) return Instant::max();
    return instant + by;
}

const std::function<bool()> never = [] { return false; };

}  // namespace

Instant now() {
    const auto source = current_source();
    return source ? source->now() : std::chrono::steady_clock::now();
}

void sleep_until(Instant deadline) {
    if (const auto source = current_source()) {
        source->sleep_until(deadline, never);
        return;
    }
    std::this_thread::sleep_until(deadline);
}

void sleep_for(Duration duration) {
    const auto source = current_source();
    const Instant start = source ? source->now() : std::chrono::steady_clock::now();
    const Instant deadline = saturating_add(start, duration);
    if (source) {
        source->sleep_until(deadline, never);
    } else {
        std::this_thread::sleep_until(deadline);
    }
}

void WakeSignal::wake() {
    wakes_.fetch_add(1);
    // Taking each mutex before notifying means a sleeper that has just found no wake is already
    // waiting, and hears this one.
    if (const auto source = current_source()) source->recheck_sleepers();
    { std::lock_guard lock(steady_sleep_mutex); }
    steady_sleep_woken.notify_all();
}

bool sleep_until(Instant deadline, const WakeSignal& signal, WakeSignal::Ticket ticket) {
    const auto woken = [&] { return signal.woken_since(ticket); };
    if (const auto source = current_source()) {
        source->sleep_until(deadline, woken);
        return woken();
    }
    std::unique_lock lock(steady_sleep_mutex);
    return steady_sleep_woken.wait_until(lock, deadline, woken);
}

void set_source(std::shared_ptr<Source> source) {
    auto& slot = source_slot();
    std::lock_guard lock(slot.mutex);
    slot.replaced = std::move(source);
}

}  // namespace quorvane::support::clock
