/*
 * Checks that a command gets exactly one answer however many copies of its Responder exist. Copies
 * share their state: the first ok or err runs the callback and returns true, and later ones return
 * false. If the last copy goes away with nothing answered, the callback gets an error that names
 * the command. The tests collect the answers outside the responder's scope or count them across
 * threads, and also fix the wording of two error messages.
 */
#include "shell/invoke.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorvane::shell {

namespace json = support::json;

namespace {

struct Answer {
    bool ok;
    json::Ordered value;
};

TEST(Responder, AnswersExactlyOnceWhateverCopyAnswers) {
    std::vector<Answer> answers;
    {
        Responder responder("home_context", [&](bool ok, json::Ordered value) {
            answers.push_back({ok, std::move(value)});
        });
        Responder copy = responder;
        EXPECT_TRUE(copy.ok(json::Ordered{{"b", 1}, {"a", 2}}));
        EXPECT_FALSE(responder.err("too late"));
        EXPECT_FALSE(copy.ok(nullptr));
        EXPECT_TRUE(responder.answered());
    }
    // Checked after both copies are destroyed, so an error sent on destruction despite the answer
    // would be counted too.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].value.dump(), R"({"b":1,"a":2})");  // key order kept
}

TEST(Responder, DroppedWithoutAnAnswerAnswersAnErrorNamingTheCommand) {
    std::vector<Answer> answers;
    {
        Responder responder("save_guide", [&](bool ok, json::Ordered value) {
            answers.push_back({ok, std::move(value)});
        });
        // Destroyed before responder, while that one could still answer, so its end alone must not
        // send the error.
        Responder copy = responder;
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_NE(answers[0].value.get<std::string>().find("save_guide"), std::string::npos);
}

TEST(ResponderConcurrency, CopiesRacingOnThreadsStillAnswerOnce) {
    // Atomic because the callback runs on whichever thread answers first.
    std::atomic<int> calls{0};
    Responder responder("x", [&](bool, json::Ordered) { ++calls; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([copy = responder] { copy.ok(1); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 1);
}

TEST(Responder, ArgumentErrorsNameCommandAndKey) {
    EXPECT_EQ(invalid_args_message("start_full_screen", "displayId", "expected an unsigned 32-bit integer"),
              "invalid args `displayId` for command `start_full_screen`: expected an unsigned 32-bit integer");
    EXPECT_EQ(command_not_found_message("nope"), "command nope not found");
}

}  // namespace
}  // namespace quorvane::shell
