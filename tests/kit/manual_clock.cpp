#include "kit/manual_clock.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace quorvane::test {

using support::clock::Duration;
using support::clock::Instant;

class ManualClock::Source final : public support::clock::Source {
  public:
    Instant now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void sleep_until(Instant deadline, const std::function<bool()>& cut_short) override {
        std::unique_lock lock(mutex_);
        deadlines_.push_back(deadline);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ || now_ >= deadline || cut_short(); });
        deadlines_.erase(std::ranges::find(deadlines_, deadline));
        changed_.notify_all();  // a waiter may count the sleepers
    }

    void recheck_sleepers() override {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

    void advance(Duration by) {
        std::lock_guard lock(mutex_);
        now_ += by;
        changed_.notify_all();
    }

    bool wait_for_sleeper(Instant deadline, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // A sleeper whose deadline has passed is on its way out, even if it has not woken yet.
        return changed_.wait_for(lock, timeout, [&] {
            return deadline > now_ && std::ranges::find(deadlines_, deadline) != deadlines_.end();
        });
    }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Far from the steady clock's epoch, so that "now minus a while" stays a valid instant.
    Instant now_ = Instant{} + std::chrono::hours(24 * 365);
    // The deadline of every thread asleep on this clock.
    std::vector<Instant> deadlines_;
    bool released_ = false;
};

ManualClock::ManualClock() : source_(std::make_shared<Source>()) { support::clock::set_source(source_); }

ManualClock::~ManualClock() {
    support::clock::set_source(nullptr);
    source_->release();
}

Instant ManualClock::now() const { return source_->now(); }

void ManualClock::advance(Duration by) { source_->advance(by); }

bool ManualClock::wait_for_sleeper(Instant deadline, std::chrono::milliseconds timeout) const {
    return source_->wait_for_sleeper(deadline, timeout);
}

}  // namespace quorvane::test
