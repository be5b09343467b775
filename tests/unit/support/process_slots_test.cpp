// The process-wide slots: one value per slot however many threads meet it first, a value
// published once, and the one reset tests start from.
#include "support/process_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "support/threads.h"

namespace quorvane::support {
namespace {

struct Resettable {
    std::mutex mutex;
    int value = 0;
    void reset() {
        std::lock_guard lock(mutex);
        value = 0;
    }
};

// Has no reset(), which is what makes its slot keep its value through the process-wide reset.
struct Kept {
    std::atomic<int> value{0};
};

Resettable& resettable() {
    static constinit ProcessSlot<Resettable> slot;
    return slot.get();
}

Kept& kept() {
    // Starts at 1, so the 7 expected after the reset rules out both a cleared value and a newly
    // made one.
    static constinit ProcessSlot<Kept> slot([] {
        auto* made = new Kept();
        made->value = 1;
        return made;
    });
    return slot.get();
}

TEST(ProcessSlots, TheResetPutsBackWhatHasAResetAndKeepsTheRest) {
    resettable().value = 5;
    kept().value = 7;
    reset_process_slots_for_tests();
    EXPECT_EQ(resettable().value, 0);
    EXPECT_EQ(kept().value, 7);
    EXPECT_EQ(&resettable(), &resettable());
}

TEST(ProcessSlots, AOnceSlotKeepsItsFirstValue) {
    // Empty until the first set(), when get() returns null; the refused second set() leaves
    // "first" in place.
    static constinit OnceSlot<std::string> slot;
    EXPECT_EQ(slot.get(), nullptr);
    EXPECT_TRUE(slot.set("first"));
    EXPECT_FALSE(slot.set("second"));
    ASSERT_NE(slot.get(), nullptr);
    EXPECT_EQ(*slot.get(), "first");
}

TEST(ProcessSlotsConcurrency, ThreadsThatMeetAnUnmadeSlotShareOneValue) {
    // A slot of its own, so that no earlier test has made the value before the threads race for
    // it.
    static constinit ProcessSlot<Kept> slot([] { return new Kept(); });
    constexpr int users = 8;
    std::vector<Kept*> seen(users, nullptr);
    std::vector<threads::JoinHandle<void>> running;
    for (int i = 0; i < users; ++i) {
        auto thread = threads::spawn({.name = "slot-user"}, [&seen, i] {
            Kept& value = slot.get();
            value.value.fetch_add(1);
            // Each thread writes its own element of a vector that is not resized, so no lock is
            // needed; the joins come before the reads.
            seen[i] = &value;
        });
        ASSERT_TRUE(thread.has_value());
        running.push_back(std::move(*thread));
    }
    for (auto& thread : running) (void)thread.join();
    for (Kept* value : seen) EXPECT_EQ(value, &slot.get());
    // Eight additions to one shared value give 8; a second value would have taken some of them.
    EXPECT_EQ(slot.get().value.load(), users);
}

}  // namespace
}  // namespace quorvane::support
