// The outbox of the web-view backends: lines sent from any thread reach each page as one script
// run per batch. The test holds the posted delivery and runs it as the backend's loop would.
#include "shell/page_outbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/page_script.h"

namespace quorvane::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

struct Loop {
    std::vector<std::function<void()>> posted;
    void run() {
        // The queue is emptied before the tasks run. A task that posts another adds it to the
        // fresh vector, so it waits for the next run and the vector being walked does not change.
        auto tasks = std::exchange(posted, {});
        for (auto& task : tasks) task();
    }
};

// One entry for each script run, so the number of entries also shows how well lines were batched.
struct Delivered {
    std::vector<std::pair<PageRef, std::string>> scripts;
};

// Builds the expected script from page_receive_call itself, so these tests fix the grouping and
// order of the calls and leave their wording to page_receive_call.
std::string calls(std::initializer_list<std::string_view> lines) {
    std::string script;
    for (auto line : lines) script += page_receive_call(line);
    return script;
}

constexpr PageRef main_page{1, 10};
constexpr PageRef other_page{2, 11};

TEST(PageOutbox, LinesOfABatchReachEachPageInOneScriptInTheOrderSent) {
    Loop loop;
    Delivered delivered;
    PageOutbox outbox([&](std::function<void()> task) { loop.posted.push_back(std::move(task)); },
                      [&](PageRef page, const std::string& script) { delivered.scripts.emplace_back(page, script); });

    outbox.send(main_page, R"({"id":1,"ok":2})");
    outbox.send(other_page, R"({"event":"tick","payload":1})");
    outbox.send(main_page, R"({"id":2,"ok":null})");
    EXPECT_TRUE(delivered.scripts.empty());  // only on the loop
    EXPECT_EQ(loop.posted.size(), 1u);       // one delivery for the batch

    loop.run();
    // The order between pages is left open; only the order within a page counts. Three lines
    // become two scripts, and main_page gets id 1 before id 2 although a line for other_page was
    // sent between them.
    EXPECT_THAT(delivered.scripts,
                UnorderedElementsAre(Pair(main_page, calls({R"({"id":1,"ok":2})", R"({"id":2,"ok":null})"})),
                                     Pair(other_page, calls({R"({"event":"tick","payload":1})"}))));
}

TEST(PageOutbox, LinesSentDuringADeliveryFormTheNextBatch) {
    Loop loop;
    Delivered delivered;
    // Declared before it is made so that the delivery callback can refer to it. The callback runs
    // only from loop.run, when the pointer is already set.
    std::unique_ptr<PageOutbox> outbox;
    outbox = std::make_unique<PageOutbox>([&](std::function<void()> task) { loop.posted.push_back(std::move(task)); },
                                          [&](PageRef page, const std::string& script) {
                                              delivered.scripts.emplace_back(page, script);
                                              // Only the first delivery sends again; without the
                                              // check each delivery would queue another one.
                                              if (delivered.scripts.size() == 1) outbox->send(page, "second");
                                          });

    outbox->send(main_page, "first");
    loop.run();
    EXPECT_THAT(delivered.scripts, ElementsAre(Pair(main_page, calls({"first"}))));
    // The line sent from inside the delivery needed a post of its own: the task already running
    // does not pick it up.
    ASSERT_EQ(loop.posted.size(), 1u);
    loop.run();
    EXPECT_THAT(delivered.scripts, ElementsAre(Pair(main_page, calls({"first"})), Pair(main_page, calls({"second"}))));
}

TEST(PageOutboxConcurrency, LinesFromManyThreadsAllArriveEachThreadsInItsOrder) {
    constexpr int senders = 4;
    constexpr int per_sender = 300;
    // Guards posted and senders_done, which the senders, the loop thread and the test thread
    // share.
    std::mutex mutex;
    std::condition_variable woken;
    std::vector<std::function<void()>> posted;
    bool senders_done = false;
    std::string script;  // what the page ran, in order (loop thread)
    PageOutbox outbox(
        [&](std::function<void()> task) {
            std::lock_guard lock(mutex);
            posted.push_back(std::move(task));
            woken.notify_one();
        },
        [&](PageRef, const std::string& batch) { script += batch; });

    // The loop runs deliveries while the senders are still at it.
    std::thread loop([&] {
        while (true) {
            std::vector<std::function<void()>> tasks;
            {
                std::unique_lock lock(mutex);
                woken.wait(lock, [&] { return senders_done || !posted.empty(); });
                // Reached with an empty queue only once senders_done is set, so deliveries posted
                // before the end are still run.
                if (posted.empty()) return;
                // Taking the tasks out lets them run without the lock, so senders can go on
                // posting during a delivery.
                tasks.swap(posted);
            }
            for (auto& task : tasks) task();
        }
    });
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            for (int i = 0; i < per_sender; ++i) outbox.send(main_page, fmt::format("{}:{}", s, i));
        });
    }
    // The senders must be finished before the flag is set; otherwise the loop could see an empty
    // queue and leave while a line was still to be posted.
    for (auto& thread : threads) thread.join();
    {
        std::lock_guard lock(mutex);
        senders_done = true;
        woken.notify_one();
    }
    // After this join the test thread may read script, which has no lock of its own.
    loop.join();

    // Adds up the 4 x 300 = 1200 expected calls. find stops at the first match and would not
    // notice a line delivered twice, but the total length would.
    std::size_t expected_size = 0;
    for (int s = 0; s < senders; ++s) {
        SCOPED_TRACE(s);
        std::size_t previous = 0;
        for (int i = 0; i < per_sender; ++i) {
            // The search is for the whole call, since the bare text "0:1" would also be found
            // inside "0:10".
            const std::string call = page_receive_call(fmt::format("{}:{}", s, i));
            expected_size += call.size();
            const std::size_t at = script.find(call);
            ASSERT_NE(at, std::string::npos) << "line " << i << " never arrived";
            // The very first call may stand at position 0, which is not greater than the starting
            // value of previous.
            if (i > 0) {
                EXPECT_GT(at, previous) << "line " << i << " came before line " << i - 1;
            }
            previous = at;
        }
    }
    EXPECT_EQ(script.size(), expected_size);  // each line once, nothing else
}

}  // namespace
}  // namespace quorvane::shell
