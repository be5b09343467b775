// The dispatcher's contract, driven through the page protocol with a table of test commands.
#include "commands/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kit/headless_app.h"
#include "kit/page_client.h"
#include "support/threads.h"

namespace quorvane::commands {

namespace json = support::json;

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Raised by echo and needs_state on entry, so a test that still finds zero after a refused call
// knows that neither body ran. Atomic because a body and the test may touch it from different
// threads.
std::atomic<int> echo_runs{0};

// Answers what it read, in reading order.
CommandResult echo(const std::string& text, bool flag, std::int64_t signed_value, std::uint64_t unsigned_value,
                   std::optional<std::uint32_t> display) {
    ++echo_runs;
    json::Ordered answer = json::Ordered::object();
    answer["text"] = text;
    answer["flag"] = flag;
    answer["signed"] = signed_value;
    answer["unsigned"] = unsigned_value;
    // An empty optional becomes an explicit null, which lets a test tell "read as none" from a key
    // missing in the answer.
    answer["display"] = support::json::or_null(display);
    return answer;
}

CommandResult fails() { return std::unexpected(std::string("Saved region not found")); }

// The fixture hands no instance of this type to the shell, so a command that asks for one has to
// be refused before its body starts.
struct NeverManaged {};
CommandResult needs_state(NeverManaged&) {
    ++echo_runs;
    return null_answer();
}

// A gate that task bodies wait at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex, like the flag below. It counts arrivals and does not go down when a
    // task leaves, so the fixture sets it back before each test.
    int entered = 0;
    bool open = false;

    // Bounded waits only guard against a hang; they are never reached when things work.
    bool wait_entered(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return entered >= count; });
    }
    void release() {
        {
            // Setting the flag under the mutex keeps a waiter from checking it, finding it closed
            // and then sleeping through the notification.
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
} gate;

// Passes two waits on one condition variable: first for the rest of its batch, then for the test
// to open the gate. With together = 2 the first task sees entered = 1 and sleeps, which frees the
// mutex; the second raises it to 2 and both go on. Run one after the other, the first would time
// out and answer false.
CommandResult slow_task(std::uint64_t together) {
    std::unique_lock lock(gate.mutex);
    ++gate.entered;
    // The test in wait_entered and the other tasks wait here with different conditions, so waking
    // a single one could pick a waiter that cannot go on yet.
    gate.changed.notify_all();
    // Every task of a batch waits for the others: the answers say whether they ran at the same time.
    const bool all_there = gate.changed.wait_for(lock, 30s, [&] { return gate.entered >= static_cast<int>(together); });
    gate.changed.wait_for(lock, 30s, [] { return gate.open; });
    json::Ordered answer = json::Ordered::object();
    answer["together"] = all_there;
    // Asked inside the body, because it describes the thread that makes the call.
    answer["main_thread"] = support::threads::is_main_thread();
    answer["thread"] = support::threads::current_thread_name().value_or("");
    return answer;
}

// Each entry ties a function to its name and lists one reader per parameter, in parameter order.
// That order also decides which bad argument is reported first. Built at compile time, with the
// functions as template arguments.
constexpr CommandTable test_commands{std::array{
    at_once<echo, Json<"text", std::string>, Json<"flag", bool>, Json<"signed", std::int64_t>,
            Json<"unsigned", std::uint64_t>, Json<"displayId", std::optional<std::uint32_t>>>("echo"),
    at_once<fails>("fails"),
    at_once<needs_state, Managed<NeverManaged, "thing">>("needs_state"),
    task<slow_task, Json<"together", std::uint64_t>>("slow_task"),
}};

// Gives each test its own shell, answering through dispatch_with and the table above, and a page
// connected to it. The shell is declared before the page, so the page is destroyed first, while
// the shell it talks to still exists.
class DispatcherTest : public ::testing::Test {
  protected:
    DispatcherTest()
        : shell([](shell::Builder& builder) {
              builder.opener().invoke_handler([](const shell::AppHandle& app, shell::InvokeRequest& request) {
                  return dispatch_with(test_commands, app, request);
              });
          }) {
        // The counter and the gate outlive a single test, so they are reset here, before the page
        // is open and can send a call.
        echo_runs = 0;
        {
            std::lock_guard lock(gate.mutex);
            gate.entered = 0;
            gate.open = false;
        }
        auto opened = test::PageClient::open(shell.socket_path(), "main");
        // A constructor cannot use the ASSERT macros, since they return from the function; an
        // exception stops the test instead.
        if (!opened) throw std::runtime_error(opened.error());
        page.emplace(std::move(*opened));
    }

    // Arguments that echo accepts. Tests spoil or drop single keys, so a refusal can be traced to
    // that key. 65537 needs more than 16 bits: cut to 16 it would come back as 1.
    support::json::Value good_args() const {
        return {{"text", "hello"}, {"flag", true}, {"signed", -5}, {"unsigned", 7}, {"displayId", 65537}};
    }

    test::HeadlessApp shell;
    std::optional<test::PageClient> page;
};

TEST_F(DispatcherTest, ReadsEachArgumentWithItsType) {
    auto reply = page->invoke("echo", good_args());
    ASSERT_TRUE(reply) << reply.error().dump();
    // The keys come out sorted, not in the order echo wrote them, because the client's value type
    // does not keep insertion order.
    EXPECT_EQ(reply->dump(), R"({"display":65537,"flag":true,"signed":-5,"text":"hello","unsigned":7})");
}

TEST_F(DispatcherTest, OptionalArgumentAbsentOrNullMeansNone) {
    auto args = good_args();
    args.erase("displayId");
    auto absent = page->invoke("echo", args);
    ASSERT_TRUE(absent) << absent.error().dump();
    EXPECT_TRUE(absent->at("display").is_null());

    args["displayId"] = nullptr;
    auto null = page->invoke("echo", args);
    ASSERT_TRUE(null) << null.error().dump();
    EXPECT_TRUE(null->at("display").is_null());

    // The largest 32-bit unsigned value, 2^32 - 1. One more is among the refused cases below.
    args["displayId"] = 4294967295u;
    auto largest = page->invoke("echo", args);
    ASSERT_TRUE(largest) << largest.error().dump();
    EXPECT_EQ(largest->at("display"), 4294967295u);
}

TEST_F(DispatcherTest, ExtraKeysChangeNothing) {
    auto args = good_args();
    args["unexpected"] = {{"deep", true}};
    // Differs from a real key by case alone. If keys were matched loosely, the number 12 would
    // clash with the string that echo wants.
    args["Text"] = 12;
    auto reply = page->invoke("echo", args);
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ(*reply, page->invoke("echo", good_args()).value());
}

struct BadArgument {
    std::string key;
    support::json::Value value;  // a discarded value means: leave the key out
};

class DispatcherArgumentError : public DispatcherTest, public ::testing::WithParamInterface<BadArgument> {};

TEST_P(DispatcherArgumentError, RejectsTheCallNamingCommandAndKeyWithoutRunningTheBody) {
    const BadArgument& bad = GetParam();
    auto args = good_args();
    // A discarded value has no JSON form to send, so it can serve as the mark for a missing key.
    if (bad.value.is_discarded()) {
        args.erase(bad.key);
    } else {
        args[bad.key] = bad.value;
    }
    auto reply = page->invoke("echo", args);
    ASSERT_FALSE(reply) << reply->dump();
    // Checked before the get below, which would throw on an error that is not a string.
    ASSERT_TRUE(reply.error().is_string()) << reply.error().dump();
    const std::string message = reply.error().get<std::string>();
    EXPECT_THAT(message, HasSubstr("`" + bad.key + "`"));
    EXPECT_THAT(message, HasSubstr("`echo`"));
    EXPECT_EQ(echo_runs, 0);
}

// Covers values just outside a range (2^32 for displayId, 2^63 for signed), negatives for unsigned
// types, and near types: 1.0 and 3.0 are refused although they are whole, and 1 is no bool. Null
// is refused where the parameter is not optional.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherArgumentError,
    ::testing::Values(BadArgument{"displayId", 4294967296}, BadArgument{"displayId", -1}, BadArgument{"displayId", "1"},
                      BadArgument{"displayId", 1.0}, BadArgument{"signed", 2.5},
                      BadArgument{"signed", 9223372036854775808u}, BadArgument{"signed", "-1"},
                      BadArgument{"unsigned", -1}, BadArgument{"unsigned", 3.0}, BadArgument{"flag", "yes"},
                      BadArgument{"flag", 1}, BadArgument{"flag", nullptr}, BadArgument{"text", nullptr},
                      BadArgument{"text", 5},
                      BadArgument{"text", support::json::Value(support::json::Value::value_t::discarded)},
                      BadArgument{"unsigned", support::json::Value(support::json::Value::value_t::discarded)}));

TEST_F(DispatcherTest, MissingKeyIsNamedInTheShellsWording) {
    auto args = good_args();
    args.erase("text");
    auto reply = page->invoke("echo", args);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), shell::invalid_args_message("echo", "text", "missing required key"));
}

// Both flag and unsigned are wrong here. The table reads text, then flag, and stops there, so
// unsigned is not mentioned.
TEST_F(DispatcherTest, FirstUnreadableArgumentIsTheOneReported) {
    auto args = good_args();
    args["flag"] = "no";
    args["unsigned"] = -3;
    auto reply = page->invoke("echo", args);
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error().get<std::string>(), HasSubstr("`flag`"));
}

TEST_F(DispatcherTest, BodyFailureIsItsMessageUnchanged) {
    auto reply = page->invoke("fails");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Saved region not found");
}

TEST_F(DispatcherTest, MissingManagedValueIsReportedWithoutRunningTheBody) {
    auto reply = page->invoke("needs_state");
    ASSERT_FALSE(reply);
    // The label given to Managed in the table appears in the message, not the C++ type name.
    EXPECT_THAT(reply.error().get<std::string>(), HasSubstr("`thing`"));
    EXPECT_THAT(reply.error().get<std::string>(), HasSubstr("`needs_state`"));
    EXPECT_EQ(echo_runs, 0);
}

TEST_F(DispatcherTest, OnlyTheExactNameIsKnown) {
    // Near misses by case, surrounding space, a shorter or longer name and a trailing newline. The
    // arguments are good, so the name alone causes the refusal.
    for (const char* name : {"Echo", "echo ", " echo", "ech", "echoo", "ECHO", "echo\n"}) {
        auto reply = page->invoke(name, good_args());
        ASSERT_FALSE(reply) << name;
        EXPECT_EQ(reply.error(), shell::command_not_found_message(name)) << name;
    }
    EXPECT_EQ(echo_runs, 0);
}

TEST_F(DispatcherTest, TaskCommandAnswersLaterOffTheMainThread) {
    // Sends without waiting for the answer. The gate must be opened before wait_reply, or the task
    // would sit out its own time limit first.
    const auto id = page->send("slow_task", {{"together", 1}});
    ASSERT_TRUE(gate.wait_entered(1));
    // The main thread is free while the task waits: another call is answered first.
    auto meanwhile = page->invoke("echo", good_args());
    EXPECT_TRUE(meanwhile) << meanwhile.error().dump();
    gate.release();
    auto reply = page->wait_reply(id, 30s);
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ(reply->at("main_thread"), false);
    EXPECT_EQ(reply->at("thread"), "runtime-worker");
}

TEST_F(DispatcherTest, TwoTaskCallsInQuickSuccessionRunAsTwoTasks) {
    const auto first = page->send("slow_task", {{"together", 2}});
    const auto second = page->send("slow_task", {{"together", 2}});
    // Both tasks are inside before the gate opens, so neither can finish before the other has
    // started.
    ASSERT_TRUE(gate.wait_entered(2));
    gate.release();
    auto first_reply = page->wait_reply(first, 30s);
    auto second_reply = page->wait_reply(second, 30s);
    ASSERT_TRUE(first_reply && second_reply);
    EXPECT_EQ(first_reply->at("together"), true);
    EXPECT_EQ(second_reply->at("together"), true);
}

TEST_F(DispatcherTest, TaskArgumentErrorIsAnsweredByTheTask) {
    // Reading -1 as unsigned fails before the body, so this call does not wait at the gate.
    auto reply = page->invoke("slow_task", {{"together", -1}});
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error().get<std::string>(), HasSubstr("`together`"));
    EXPECT_THAT(reply.error().get<std::string>(), HasSubstr("`slow_task`"));
}

TEST(CommandTableLookup, FindsExactNamesOnly) {
    // Two names share a length and differ in the last letter, so a lookup by length or by prefix
    // alone would mix them up. The static_asserts make a wrong result a build error.
    constexpr CommandTable table{std::array{at_once<fails>("abc"), at_once<fails>("abd"), at_once<fails>("xyzw")}};
    static_assert(table.find("abc") == &table.commands()[0]);
    static_assert(table.find("abd") == &table.commands()[1]);
    static_assert(table.find("xyzw") == &table.commands()[2]);
    static_assert(table.find("abe") == nullptr);
    static_assert(table.find("ab") == nullptr);
    // The explicit length keeps the NUL as a fourth character. A comparison that stopped at NUL
    // would wrongly take this for "abc".
    static_assert(table.find(std::string_view("abc\0", 4)) == nullptr);
    static_assert(table.find(std::string(40, 'a')) == nullptr);
    EXPECT_EQ(table.find("xyzw")->name, "xyzw");
}

}  // namespace
}  // namespace quorvane::commands
