// The running instance's side of single instance, over a system half of the test's own: hand-overs
// waiting in a queue stand in for later starts at a socket or pipe.
#include "shell/handover_listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/wait.h"

namespace quorvane::shell::native {
namespace {

using ::testing::ElementsAre;

// What the listener did, in order, from whichever thread.
struct Journal {
    // Guards entries, which the listener's thread and the threads that release it both write to.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entries;
    void add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
        changed.notify_all();
    }
    // Returns a copy made under the lock. When patience runs out it returns what has come so far,
    // so a missing entry shows up as a failed match and not as a hang.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, test::patience, [&] { return entries.size() >= count; });
        return entries;
    }
};

class QueueListener final : public HandoverListener {
  public:
    // The callback captures the parameter and not journal_, because the base class is built before
    // the members of this class.
    explicit QueueListener(Journal& journal)
        : HandoverListener([&journal](std::string message) {
              // The name of the running thread goes into the entry, so a test can tell where the
              // callback ran as well as what it got.
              journal.add(fmt::format("{} on {}", message, support::threads::current_thread_name().value_or("?")));
          }),
          journal_(journal) {}
    // Releasing must happen here: once the base destructor runs, the overrides below and the
    // members they use are gone.
    ~QueueListener() override { release(); }

    using HandoverListener::start;

    // A later start hands `message` over.
    void arrive(std::string message) {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(message));
        wake_up_.notify_all();
    }

  private:
    void serve() override {
        while (!stopping()) {
            std::unique_lock lock(mutex_);
            // woken_ is part of the condition, so a wake that comes before this wait begins still
            // ends it.
            wake_up_.wait(lock, [&] { return woken_ || !waiting_.empty(); });
            // On a stop, messages still in the queue are left undelivered.
            if (stopping()) break;
            while (!waiting_.empty()) {
                std::string message = std::move(waiting_.front());
                waiting_.pop_front();
                // The message is already out of the queue, so the lock can be dropped while the
                // callback runs. Otherwise arrive and wake would block for as long as it takes.
                lock.unlock();
                pass_on(std::move(message));
                lock.lock();
            }
        }
        journal_.add("serve ended");
    }
    void wake() override {
        // Setting the flag under the mutex keeps it from falling between the waiting thread's
        // check and its sleep, where the notification would be lost.
        std::lock_guard lock(mutex_);
        woken_ = true;
        wake_up_.notify_all();
    }
    void close() override { journal_.add("claim given back"); }

    Journal& journal_;
    std::mutex mutex_;
    std::condition_variable wake_up_;
    std::deque<std::string> waiting_;
    bool woken_ = false;
};

TEST(HandoverListener, HandOversReachTheCallbackInOrderOnTheSingleInstanceThread) {
    Journal journal;
    QueueListener listener(journal);
    ASSERT_TRUE(listener.start());
    listener.arrive("first start");
    listener.arrive("second start");
    EXPECT_THAT(journal.wait_for(2), ElementsAre("first start on single-instance", "second start on single-instance"));
}

TEST(HandoverListener, ReleaseEndsTheThreadBeforeTheClaimIsGivenBackAndOnlyOnce) {
    Journal journal;
    QueueListener listener(journal);
    ASSERT_TRUE(listener.start());
    listener.release();
    // Read without the mutex: the serving thread has made its last entry by the time release
    // returns.
    EXPECT_THAT(journal.entries, ElementsAre("serve ended", "claim given back"));
    listener.release();
    EXPECT_THAT(journal.entries, ElementsAre("serve ended", "claim given back"));
}

TEST(HandoverListener, DestroyingAnUnreleasedListenerReleasesIt) {
    // Declared outside the inner block because the listener's destructor still writes to it.
    Journal journal;
    {
        QueueListener listener(journal);
        ASSERT_TRUE(listener.start());
    }
    EXPECT_THAT(journal.entries, ElementsAre("serve ended", "claim given back"));
}

TEST(HandoverListenerConcurrency, ReleasesFromSeveralThreadsGiveTheClaimBackOnce) {
    Journal journal;
    QueueListener listener(journal);
    ASSERT_TRUE(listener.start());
    std::vector<std::thread> releasers;
    // Whichever thread gets there first, close may add its entry just once, and only after serve
    // has ended.
    for (int i = 0; i < 4; ++i) releasers.emplace_back([&] { listener.release(); });
    for (auto& thread : releasers) thread.join();
    EXPECT_THAT(journal.entries, ElementsAre("serve ended", "claim given back"));
}

}  // namespace
}  // namespace quorvane::shell::native
