// The click channel between the listener and the click worker: order, the poll that never waits,
// and how each end learns that the other has gone.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "kit/wait.h"
#include "listener/click_channel.h"

namespace quorvane::listener {
namespace {

ClickEvent at_x(double x) { return {.x = x, .y = 0.0, .at = {}}; }

std::vector<double> xs(const std::vector<ClickEvent>& clicks) {
    std::vector<double> out;
    for (const ClickEvent& click : clicks) out.push_back(click.x);
    return out;
}

TEST(ClickChannel, ClicksComeInTheOrderSentAndThePollDoesNotWaitForMore) {
    auto [sender, receiver] = make_click_channel();
    for (double x : {3.0, 1.0, 2.0}) ASSERT_TRUE(sender.send(at_x(x)));
    std::vector<ClickEvent> got;
    while (auto click = receiver.try_recv()) got.push_back(*click);
    EXPECT_EQ(xs(got), (std::vector<double>{3.0, 1.0, 2.0}));
    EXPECT_FALSE(receiver.try_recv().has_value()) << "the sender still lives: nothing yet";
}

// The click worker receives until the channel closes: once every copy of the sender is gone and
// what they sent has been received.
TEST(ClickChannel, TheReceiverWaitsForClicksAndEndsOnceEverySenderIsGone) {
    auto [sender, receiver] = make_click_channel();
    auto copy = std::make_optional(sender);
    auto worker = std::async(std::launch::async, [&receiver] {
        std::vector<ClickEvent> got;
        while (auto click = receiver.recv()) got.push_back(*click);
        return got;
    });
    ASSERT_TRUE(sender.send(at_x(1)));
    ASSERT_TRUE(copy->send(at_x(2)));
    { [[maybe_unused]] const ClickSender gone = std::move(sender); }
    ASSERT_TRUE(copy->send(at_x(3)));
    EXPECT_EQ(worker.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "a copy of the sender still lives";
    copy.reset();
    ASSERT_EQ(worker.wait_for(test::patience), std::future_status::ready);
    EXPECT_EQ(xs(worker.get()), (std::vector<double>{1, 2, 3}));
}

TEST(ClickChannel, ASendAfterTheReceiverHasGoneIsRefused) {
    auto [sender, receiver] = make_click_channel();
    ASSERT_TRUE(sender.send(at_x(1)));
    { [[maybe_unused]] const ClickReceiver gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(at_x(2)));
    const ClickSender copy = sender;
    EXPECT_FALSE(copy.send(at_x(3)));
}

}  // namespace
}  // namespace quorvane::listener
