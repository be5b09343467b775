#include "support/clock.h"

#include <mutex>
#include <thread>
#include <utility>

namespace quorvane::support::clock {

namespace {

std::mutex source_mutex;
// None: the steady clock.
std::shared_ptr<Source> replaced_source;

std::shared_ptr<Source> current_source() {
    std::lock_guard lock(source_mutex);
    return replaced_source;
}

// `instant + by`, at most the clock's last instant.
Instant saturating_add(Instant instant, Duration by) {
    if (by > Duration::zero() && Instant::max() - instant <= by) return Instant::max();
    return instant + by;
}

}  // namespace

Instant now() {
    const auto source = current_source();
    return source ? source->now() : std::chrono::steady_clock::now();
}

void sleep_until(Instant deadline) {
    if (const auto source = current_source()) {
        source->sleep_until(deadline);
        return;
    }
    std::this_thread::sleep_until(deadline);
}

void sleep_for(Duration duration) {
    const auto source = current_source();
    const Instant start = source ? source->now() : std::chrono::steady_clock::now();
    const Instant deadline = saturating_add(start, duration);
    if (source) {
        source->sleep_until(deadline);
    } else {
        std::this_thread::sleep_until(deadline);
    }
}

void set_source(std::shared_ptr<Source> source) {
    std::lock_guard lock(source_mutex);
    replaced_source = std::move(source);
}

}  // namespace quorvane::support::clock
