// The headless shell driven as pages drive it: JSON lines over its socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "kit/node_script.h"
#include "kit/wait.h"
#include "shell/services/deep_link.h"
#include "shell/services/opener.h"
#include "shell_test_app.h"
#include "support/panic.h"

namespace quorvane::shell::testing {
namespace {

using test::PageClient;
using Json = support::json::Value;

// What the handlers saw, for the assertions.
struct Observed {
    // Guards the vectors below: handlers append while the test thread reads. Code that touches
    // them outside wait() has to take this lock itself.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, WindowEvent>> window_events;
    // Runs parallel to window_events: entry i tells whether event i was handled on the main
    // thread. Both are appended under one lock, so their sizes agree whenever a reader holds it.
    std::vector<bool> window_events_on_main;
    std::vector<std::pair<Shortcut, ShortcutState>> shortcuts;

    // Runs pred with the mutex held, so pred may read the vectors but must not lock again. False
    // means pred still failed when test::patience ran out. The lock is gone on return, so a test
    // that goes on to read the vectors locks anew.
    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, test::patience, pred);
    }
};

// Gives each test a shell of its own, with handlers that record into observed_. Tests drive it
// from two sides: as a page through page(), and as the program through handle().
class ShellBridge : public ::testing::Test {
  protected:
    // Virtual so that a derived fixture can hold back the start and choose its own arguments.
    void SetUp() override { start(); }

    // Returns void because ASSERT_TRUE can only be used in such a function. The first argument
    // stands for the program name; a deep link would follow it.
    void start(std::vector<std::string> args = {"quorvane-desktop"}) {
        Builder builder = headless::builder(test_options(dir_));
        builder.arguments(std::move(args))
            .deep_link()
            .opener()
            .process()
            .updater()
            .global_shortcuts({*parse_shortcut("ctrl+shift+3"), *parse_shortcut("ctrl+shift+4")},
                              [this](const AppHandle&, const Shortcut& s, ShortcutState st) {
                                  // The notify comes after the append, so a waiter that wakes
                                  // finds the new entry when it checks again.
                                  std::lock_guard lock(observed_.mutex);
                                  observed_.shortcuts.emplace_back(s, st);
                                  observed_.cv.notify_all();
                              })
            .on_window_event([this](const Window& window, const WindowEvent& event) {
                // One request uses up the flag: the next close goes through unless a test sets it
                // again. Other kinds of event leave it set.
                if (prevent_next_close_ && std::holds_alternative<CloseRequested>(event)) {
                    prevent_next_close_ = false;
                    std::get<CloseRequested>(event).prevent_close();
                }
                // A close request that was prevented is recorded too, and only after the
                // prevention. Once a test sees the event here, the flag has already been used.
                std::lock_guard lock(observed_.mutex);
                observed_.window_events.emplace_back(window.label(), event);
                observed_.window_events_on_main.push_back(window.app_handle().on_main_thread());
                observed_.cv.notify_all();
            })
            .invoke_handler([](const AppHandle& app, InvokeRequest& request) {
                // The arguments come back unchanged, which shows that they survive the way through
                // the socket and the handler.
                if (request.command == "echo") {
                    request.responder.ok(request.args);
                } else if (request.command == "probe") {
                    // Reports what the handler saw: the label the request came in under and the
                    // thread it ran on. Tests also use it as a cheap call whose reply marks a
                    // point in the connection's order.
                    request.responder.ok(
                        support::json::Ordered{{"window", request.window}, {"on_main", app.on_main_thread()}});
                } else if (request.command == "later") {
                    // The responder is copied into the thread, because the handler returns, and
                    // its request may go, before the answer is given. Returning true below says
                    // only that the command was taken.
                    std::thread([responder = request.responder] { responder.ok("from a worker"); }).detach();
                } else if (request.command == "drop") {
                    // Taken, never answered.
                } else {
                    // False means that the command is not one of the program's. The page then gets
                    // "command ... not found", as the call to "nope" shows.
                    return false;
                }
                return true;
            });
        auto app = headless::HeadlessBackgroundApp::start(std::move(builder), test_context());
        ASSERT_TRUE(app) << app.error().message;
        app_.emplace(std::move(*app));
        // Holds the test until the shell is ready, so that no test body races with the start.
        ASSERT_TRUE(app_->wait_until_ready());
    }

    // Opens a connection that has already said which window it belongs to. Tests that need to send
    // the hello themselves use PageClient::connect instead.
    PageClient page(std::string_view window = "main") {
        auto client = PageClient::open(app_->socket_path(), window);
        // The streamed error() is evaluated only if the expectation fails, so it is not called on
        // a good result. The same holds for the other assertions here that stream an error.
        EXPECT_TRUE(client) << client.error();
        // ASSERT_TRUE cannot be used in a function that returns a value, and going on would
        // dereference an empty result.
        if (!client) std::abort();
        return std::move(*client);
    }

    AppHandle handle() { return app_->handle(); }

    // On failure the test is marked as failed and the list is empty, so record() finds nothing
    // instead of reading a missing value.
    Json windows(PageClient& client) {
        auto listed = client.invoke("headless|windows");
        EXPECT_TRUE(listed) << listed.error();
        return listed.value_or(Json::array());
    }

    // Closed windows stay in the list, so a reused label can occur more than once. The loop runs
    // to the end to let the last match win; with no match the result is a default-constructed
    // value.
    static Json record(const Json& list, std::string_view label) {
        Json found;
        for (const auto& w : list) {
            if (w["label"] == label) found = w;  // the newest record of that label
        }
        return found;
    }

    // The order of these members matters: app_ comes last and is therefore destroyed first, while
    // the folder, the record and the flag that its handlers use still exist.
    TempDir dir_;
    Observed observed_;
    // Atomic because the test thread sets it and the window event handler reads and clears it,
    // outside the lock of observed_.
    std::atomic<bool> prevent_next_close_{false};
    // Empty until start() has run; page() and handle() must not be called before that.
    std::optional<headless::HeadlessBackgroundApp> app_;
};

TEST_F(ShellBridge, ProgramCommandsReachTheHandlerOnTheMainThreadAndAnswerOnce) {
    auto main = page();
    EXPECT_EQ(main.invoke("probe"), (Json{{"window", "main"}, {"on_main", true}}));
    EXPECT_EQ(main.invoke("echo", {{"displayId", 7}}), (Json{{"displayId", 7}}));
    // This answer is given from a detached thread after the handler has returned, so it shows that
    // a responder works away from the main thread.
    EXPECT_EQ(main.invoke("later"), Json("from a worker"));
    EXPECT_EQ(main.invoke("nope"), std::unexpected(Json("command nope not found")));
    // The handler takes this command and lets the responder go unused. The call still has to end
    // in an error, and that error has to name the command.
    auto dropped = main.invoke("drop");
    ASSERT_FALSE(dropped);
    EXPECT_NE(dropped.error().get<std::string>().find("drop"), std::string::npos) << dropped.error();
}

TEST_F(ShellBridge, BadInputGetsAClearErrorAndTheProgramGoesOn) {
    // connect() leaves the hello to the test, so the lines below can arrive before it. One
    // connection is used throughout, to show that no bad line costs the page its connection.
    auto raw = PageClient::connect(app_->socket_path());
    ASSERT_TRUE(raw) << raw.error();
    // Works in step, one line out and one message in, so no earlier message may be left unread. If
    // there is no "error" member, the returned text shows what came instead, and the failed
    // expectation prints it.
    auto error_for = [&](std::string_view line) -> std::string {
        raw->send_line(line);
        auto message = raw->next_message();
        if (!message || !message->contains("error"))
            return "(no error line: " + (message ? message->dump() : "none") + ")";
        return (*message)["error"].get<std::string>();
    };
    // Before the hello.
    EXPECT_NE(error_for("this is not json").find("not valid JSON"), std::string::npos);
    EXPECT_NE(error_for(R"({"hello": "main"})").find(R"(the first message must be {"window": "<label>"})"),
              std::string::npos);
    EXPECT_NE(error_for(R"({"window": 3})").find("the first message must be"), std::string::npos);
    // The form is right but no window has this label. The connection stays open for another try,
    // as the good hello further down shows.
    EXPECT_EQ(error_for(R"({"window": "nowhere"})"), R"(unknown window "nowhere")");
    // The JSON library would stop at a NUL and take the hello without what follows it.
    EXPECT_NE(error_for(std::string(R"({"window": "main"})") + '\0' + "junk").find("not valid JSON"),
              std::string::npos);
    ASSERT_TRUE(raw->hello("main"));
    // As a page.
    EXPECT_NE(error_for("{oops").find("not valid JSON"), std::string::npos);
    EXPECT_NE(error_for(std::string(R"({"id": 1, "cmd": "echo"})") + '\0' + "junk").find("not valid JSON"),
              std::string::npos);
    // A repeated key makes the whole line invalid, so neither "echo" nor "probe" runs. Otherwise
    // the command would depend on which of the two the parser keeps.
    EXPECT_NE(error_for(R"({"id": 1, "cmd": "echo", "cmd": "probe"})").find("not valid JSON"), std::string::npos);
    EXPECT_NE(error_for("[1, 2]").find("must be a JSON object"), std::string::npos);
    EXPECT_EQ(error_for(R"({"cmd": "echo"})"), R"(message has no "id")");
    // Without a usable id there is no call to reject, so these errors come as plain error lines.
    // Text, negative numbers and fractions are all refused, not converted.
    EXPECT_NE(error_for(R"({"id": "7", "cmd": "echo"})").find(R"("id" must be a non-negative integer)"),
              std::string::npos);
    EXPECT_NE(error_for(R"({"id": -1, "cmd": "echo"})").find(R"("id" must be a non-negative integer)"),
              std::string::npos);
    EXPECT_NE(error_for(R"({"id": 1.5, "cmd": "echo"})").find(R"("id" must be a non-negative integer)"),
              std::string::npos);

    // With an id the error is that call's rejection.
    raw->send_line(R"({"id": 41})");
    EXPECT_EQ(raw->wait_reply(41), std::unexpected(Json(R"(message has no "cmd" text)")));
    raw->send_line(R"({"id": 42, "cmd": 5})");
    EXPECT_EQ(raw->wait_reply(42), std::unexpected(Json(R"(message has no "cmd" text)")));
    raw->send_line(R"({"id": 43, "cmd": "echo", "args": [1]})");
    auto args_error = raw->wait_reply(43);
    ASSERT_FALSE(args_error);
    EXPECT_NE(args_error.error().get<std::string>().find(R"("args" of command echo must be a JSON object)"),
              std::string::npos);
    // Only the refusal matters for these calls, not its wording: a wrong type, a malformed event
    // name, an unknown window, an unknown event, a missing shortcut text and an unregistered shell
    // command.
    EXPECT_FALSE(raw->invoke("event|listen", {{"event", 5}}));
    EXPECT_FALSE(raw->invoke("event|listen", {{"event", "bad name!"}}));
    EXPECT_FALSE(raw->invoke("headless|window_event", {{"window", "nowhere"}, {"event", "minimize"}}));
    EXPECT_FALSE(raw->invoke("headless|window_event", {{"window", "main"}, {"event", "explode"}}));
    EXPECT_FALSE(raw->invoke("headless|shortcut", {{"shortcut", true}}));
    EXPECT_FALSE(raw->invoke("sim|nothing_registered"));

    // Still serving, on this connection and on new ones.
    EXPECT_EQ(raw->invoke("echo", {{"ok", true}}), (Json{{"ok", true}}));
    auto other = page();
    EXPECT_EQ(other.invoke("probe"), (Json{{"window", "main"}, {"on_main", true}}));
}

TEST_F(ShellBridge, ShellCommandsOutsideThePermissionListAreRefused) {
    auto main = page();
    // "foo|bar" does not exist, yet it gets the same "not allowed" answer as the real commands.
    // The permission list is consulted before anything looks the command up.
    for (const char* command :
         {"window|set_size", "window|set_title", "global-shortcut|register", "opener|open_path", "foo|bar"}) {
        auto refused = main.invoke(command, {{"label", "main"}});
        ASSERT_FALSE(refused) << command;
        EXPECT_NE(refused.error().get<std::string>().find("not allowed"), std::string::npos) << refused.error();
    }
    // Allowed, but not offered by this shell.
    auto menu = main.invoke("menu|new");
    ASSERT_FALSE(menu);
    EXPECT_EQ(menu.error(), Json("shell command menu|new is not available"));

    // A window whose label is not one of the program's four may call program commands only.
    auto settings = handle().create_window(WindowSettings{.label = "settings"});
    ASSERT_TRUE(settings) << settings.error().message;
    auto stranger = page("settings");
    auto listen = stranger.invoke("event|listen", {{"event", "app:state"}});
    ASSERT_FALSE(listen);
    EXPECT_EQ(listen.error(), Json(R"(shell command event|listen is not allowed for window "settings")"));
    EXPECT_FALSE(stranger.invoke("opener|open_url", {{"url", "https://example.com"}}));
    // Program commands are outside the permission list, so the handler still answers this window.
    EXPECT_EQ(stranger.invoke("probe"), (Json{{"window", "settings"}, {"on_main", true}}));
    // The program's windows may.
    ASSERT_TRUE(handle().create_window(WindowSettings{.label = "border"}));
    auto border = page("border");
    EXPECT_TRUE(border.invoke("event|listen", {{"event", "app:state"}}));
    // Shows that the refusals came before any effect: neither open_path from "main" nor open_url
    // from "settings" left an entry.
    EXPECT_EQ(main.invoke("headless|opened_urls"), Json::array());
}

TEST_F(ShellBridge, OpenerAcceptsWebMailAndTelephoneLinksOnly) {
    auto main = page();
    struct Case {
        const char* url;
        bool accepted;
    };
    // The accepted links are in the order in which the list at the end expects them. The
    // upper-case one checks that the scheme is compared without regard to case.
    for (const Case& c :
         {Case{"https://quorvane.com/g/abc", true}, Case{"http://127.0.0.1:8080/x", true},
          Case{"mailto:help@quorvane.com", true}, Case{"tel:+15551234567", true}, Case{"HTTPS://Quorvane.com", true},
          Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false}, Case{"ftp://example.com/f", false},
          Case{"quorvane://auth?state=x", false}, Case{"not a url", false}, Case{"", false}}) {
        auto opened = main.invoke("opener|open_url", {{"url", c.url}});
        EXPECT_EQ(opened.has_value(), c.accepted) << c.url << ": " << (opened ? opened->dump() : opened.error().dump());
    }
    // An argument the command does not know is an error, not ignored, so a page cannot believe
    // that its choice of browser was followed.
    EXPECT_FALSE(main.invoke("opener|open_url", {{"url", "https://x.com"}, {"with", "firefox"}}));
    EXPECT_FALSE(main.invoke("opener|open_url", {{"path", "https://x.com"}}));
    // The program's own opening goes through the same scope.
    EXPECT_TRUE(Opener::open_url(handle(), "https://quorvane.com/guide"));
    EXPECT_FALSE(Opener::open_url(handle(), "file:///tmp/x"));
    EXPECT_EQ(main.invoke("headless|opened_urls"),
              (Json{"https://quorvane.com/g/abc", "http://127.0.0.1:8080/x", "mailto:help@quorvane.com",
                    "tel:+15551234567", "https://quorvane.com/", "https://quorvane.com/guide"}));
}

TEST_F(ShellBridge, EventsReachOnlyPagesThatListenToThem) {
    ASSERT_TRUE(handle().create_window(WindowSettings{.label = "countdown"}));
    auto main = page();
    auto countdown = page("countdown");
    auto listener = main.invoke("event|listen", {{"event", "app:state"}});
    // The number returned is the id that event|unlisten needs at the end of the test.
    ASSERT_TRUE(listener && listener->is_number_unsigned()) << listener.error();
    ASSERT_TRUE(countdown.listen("app:uploads"));

    // The callback below writes here by reference, so the vector has to outlive the program's
    // listener.
    std::vector<support::json::Ordered> heard;
    auto program =
        handle().listen("app:state", [&](const support::json::Ordered& payload) { heard.push_back(payload); });
    ASSERT_TRUE(program);

    ASSERT_TRUE(handle().emit("app:state", support::json::Ordered{{"phase", "idle"}, {"stepCount", 0}}));
    auto event = main.next_event("app:state");
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (Json{{"event", "app:state"}, {"payload", {{"phase", "idle"}, {"stepCount", 0}}}}));
    // Replies on a connection come after what was sent to it earlier.
    EXPECT_TRUE(countdown.invoke("probe"));
    EXPECT_TRUE(countdown.take_events().empty());
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].dump(), R"({"phase":"idle","stepCount":0})");

    // emit_to reaches only that window's listening pages.
    ASSERT_TRUE(handle().emit_to("countdown", "app:uploads", 3));
    // "countdown" listens only to app:uploads, so its page gets nothing from this. The program's
    // own listener hears it all the same and counts it.
    ASSERT_TRUE(handle().emit_to("countdown", "app:state", 4));
    EXPECT_EQ(countdown.next_event("app:uploads"), (Json{{"event", "app:uploads"}, {"payload", 3}}));
    // The same barrier for "main": it does listen to app:state, but the event was addressed to
    // another window.
    EXPECT_TRUE(main.invoke("probe"));
    EXPECT_TRUE(main.take_events().empty());

    // A page's own emit reaches listening pages and the program.
    EXPECT_TRUE(countdown.invoke("event|emit", {{"event", "app:state"}, {"payload", "from a page"}}));
    EXPECT_EQ(main.next_event("app:state"), (Json{{"event", "app:state"}, {"payload", "from a page"}}));
    // Three app:state events so far: the "idle" object, the 4 sent to "countdown" and the page's
    // text. The app:uploads event does not count.
    EXPECT_EQ(heard.size(), 3u);

    // After unlisten nothing more arrives.
    EXPECT_TRUE(main.invoke("event|unlisten", {{"event", "app:state"}, {"id", *listener}}));
    // Both listeners have to be gone before the next emit, so that one event can show silence on
    // the page and in the program.
    handle().unlisten(*program);
    ASSERT_TRUE(handle().emit("app:state", support::json::Ordered{{"phase", "recording"}}));
    EXPECT_TRUE(main.invoke("probe"));
    EXPECT_TRUE(main.take_events().empty());
    EXPECT_EQ(heard.size(), 3u);

    // Event names are checked on the program's side as well; a space and "!" are refused here as
    // they are for a page.
    EXPECT_FALSE(handle().emit("app state!", nullptr));
}

TEST_F(ShellBridge, ThePageScriptCarriesCallsAndEventsOverThePageSocket) {
    auto main = page();
    auto script = main.invoke("headless|page_script");
    ASSERT_TRUE(script && script->is_string()) << script.error();
    // The host a web view would be: a page connection that hands each line to the script.
    std::string program = "const socket_path = " + Json(app_->socket_path().string()).dump() + ";\n";
    // The first line from the shell answers the hello. Until then the script's messages wait in a
    // queue, which is sent once that line arrives. A chunk may hold part of a line or several,
    // hence the buffer. The timer ends a stuck run after 20 seconds, and unref() keeps it from
    // delaying a finished one.
    program += R"js(
globalThis.window = globalThis;
const socket = require("node:net").createConnection(socket_path);
const waiting = [];
let ready = false;
let buffer = "";
window.__QUORVANE_HEADLESS_PAGE__ = {
  send(text) { if (ready) socket.write(text + "\n"); else waiting.push(text); },
};
socket.on("connect", () => socket.write(JSON.stringify({window: "main"}) + "\n"));
socket.on("data", (chunk) => {
  buffer += chunk;
  for (let end = buffer.indexOf("\n"); end >= 0; end = buffer.indexOf("\n")) {
    const line = buffer.slice(0, end);
    buffer = buffer.slice(end + 1);
    if (ready) {
      window.__QUORVANE_SHELL_RECEIVE__(line);
      continue;
    }
    ready = true;
    for (const text of waiting.splice(0)) socket.write(text + "\n");
  }
});
setTimeout(() => { console.log(JSON.stringify({timeout: true})); process.exit(1); }, 20000).unref();
)js";
    // Goes in after the host part, so that the page object with send() exists whenever the script
    // looks for it.
    program += script->get<std::string>();
    // Subscribes before it listens, so no event can come without a receiver, and awaits the event
    // itself before it unsubscribes. Each result goes into one object, printed as a single JSON
    // line. Closing the socket at the end lets Node exit.
    program += R"js(
(async () => {
  const shell = window.__QUORVANE_SHELL__;
  const outcome = {label: shell.label};
  outcome.echo = await shell.invoke("echo", {displayId: 7});
  outcome.missing = await shell.invoke("nope").then(() => "answered", (error) => error);
  const heard = [];
  let heard_one;
  const arrived = new Promise((resolve) => { heard_one = resolve; });
  const stop = shell.subscribe("app:state", (payload) => { heard.push(payload); heard_one(); });
  const id = await shell.invoke("event|listen", {event: "app:state"});
  await shell.invoke("event|emit", {event: "app:state", payload: {phase: "idle"}});
  await arrived;
  stop();
  await shell.invoke("event|unlisten", {event: "app:state", id});
  outcome.heard = heard;
  return outcome;
})().then((outcome) => console.log(JSON.stringify(outcome)),
          (error) => console.log(JSON.stringify({failed: String(error)})))
  .finally(() => socket.end());
)js";
    // An empty result means that Node could not be run, which skips the test instead of failing
    // it.
    const auto outcome = test::run_node(program);
    if (!outcome) GTEST_SKIP() << "no Node on PATH";
    EXPECT_EQ(*outcome, Json::parse(R"({"label": "main", "echo": {"displayId": 7},
        "missing": "command nope not found", "heard": [{"phase": "idle"}]})"));
}

// Run under ThreadSanitizer as well.
class ShellConcurrency : public ShellBridge {};

TEST_F(ShellConcurrency, WindowRequestsFromAnotherThreadRunInOrderOnTheMainThread) {
    auto main = handle().get_window("main");
    ASSERT_TRUE(main);
    constexpr int count = 50;
    std::thread requester([&] {
        // Request i asks for the position (i, 2i), from (1, 2) to (50, 100), so the events can be
        // checked against their place in the order. The results are not looked at; the position
        // and the events below show what happened.
        for (int i = 1; i <= count; ++i) (void)main->set_position({double(i), double(2 * i)});
    });
    // Joined before the query, so that all 50 requests have been sent when it goes in behind them.
    requester.join();
    // A query waits for the main thread, behind the requests sent before it.
    EXPECT_EQ(main->position(), (LogicalPosition{double(count), double(2 * count)}));
    // The events are waited for separately, since the answer to the query does not by itself say
    // that each event has been recorded.
    ASSERT_TRUE(observed_.wait([&] {
        return std::count_if(observed_.window_events.begin(), observed_.window_events.end(),
                             [](const auto& e) { return std::holds_alternative<Moved>(e.second); }) == count;
    }));
    // wait() has released the lock, so it is taken again for the loop.
    std::lock_guard lock(observed_.mutex);
    int expected = 1;
    for (std::size_t i = 0; i < observed_.window_events.size(); ++i) {
        EXPECT_TRUE(observed_.window_events_on_main[i]);
        // Other events may lie between the moves. They are still checked for their thread, but do
        // not advance expected: the third Moved has to be (3, 6) wherever it stands in the list.
        if (const auto* moved = std::get_if<Moved>(&observed_.window_events[i].second)) {
            EXPECT_EQ(moved->position, (LogicalPosition{double(expected), double(2 * expected)}));
            ++expected;
        }
    }
}

TEST_F(ShellBridge, OnTheMainThreadARequestIsCarriedOutAtOnce) {
    auto main = handle().get_window("main");
    ASSERT_TRUE(main);
    // Carries the results back to the test thread. The lambda refers to it and to main by
    // reference, so both must live until it has run.
    std::promise<std::pair<bool, bool>> seen;
    handle().run_on_main_thread([&] {
        (void)main->minimize();
        // The fallbacks are the wrong answers on purpose: false here and true after unminimize().
        // A failed query therefore gives a pair other than {true, false} and fails the test.
        const bool minimized = main->is_minimized().value_or(false);
        (void)main->unminimize();
        seen.set_value({minimized, main->is_minimized().value_or(true)});
    });
    auto future = seen.get_future();
    // A bounded wait: if the main thread never gets to the lambda, the test fails here instead of
    // hanging in get().
    ASSERT_EQ(future.wait_for(test::patience), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::pair<bool, bool>{true, false}));
}

TEST_F(ShellBridge, WindowsAreBuiltFromTheirSettingsAndListedWithTheirFlags) {
    auto client = page();
    auto main = record(windows(client), "main");
    EXPECT_EQ(main["url"], "http://quorvane.localhost/index.html");
    EXPECT_EQ(main["title"], "Quorvane Desktop");
    EXPECT_EQ(main["width"], 404.0);
    EXPECT_EQ(main["height"], 668.0);
    // Gives x = 758 here and y = 206 on the next line.
    EXPECT_EQ(main["x"], (1920.0 - 404.0) / 2);  // centred on the notional screen
    EXPECT_EQ(main["y"], (1080.0 - 668.0) / 2);
    EXPECT_EQ(main["visible"], true);
    EXPECT_EQ(main["focused"], true);
    EXPECT_EQ(main["skip_taskbar"], false);
    EXPECT_EQ(main["overlay"], false);
    EXPECT_EQ(main["resizable"], false);

    // Sets many values away from what the main window shows, so that a setting lost on the way
    // appears in the listing below.
    auto countdown = handle().create_window(WindowSettings{
        .label = "countdown",
        .url = {WindowUrl::Kind::app, "index.html#/countdown?secs=3&radius=13"},
        .title = "Quorvane Desktop",
        .position = LogicalPosition{80, 64},
        .inner_size = {1024, 576},
        .resizable = false,
        .focus = false,
        .decorations = false,
        .shadow = false,
        .transparent = true,
        .always_on_top = true,
        .visible_on_all_workspaces = true,
        .skip_taskbar = true,
    });
    ASSERT_TRUE(countdown) << countdown.error().message;
    // This flag is not among the settings above; it is set on the living window and has to appear
    // in the same record.
    EXPECT_TRUE(countdown->set_ignore_cursor_events(true));
    auto native = countdown->native_handle();
    ASSERT_TRUE(native);
    // The handle has to be non-zero and differ from the main window's, so that the two can be told
    // apart by it.
    EXPECT_NE(*native, 0u);
    EXPECT_NE(*native, *handle().get_window("main")->native_handle());

    auto listed = record(windows(client), "countdown");
    // The fragment, with the query inside it, has to come through unescaped and uncut.
    EXPECT_EQ(listed["url"], "http://quorvane.localhost/index.html#/countdown?secs=3&radius=13");
    EXPECT_EQ(listed["x"], 80.0);
    EXPECT_EQ(listed["y"], 64.0);
    EXPECT_EQ(listed["width"], 1024.0);
    EXPECT_EQ(listed["height"], 576.0);
    for (const char* flag : {"visible", "always_on_top", "skip_taskbar", "transparent", "ignores_cursor_events"}) {
        EXPECT_EQ(listed[flag], true) << flag;
    }
    for (const char* flag : {"focused", "minimized", "decorations", "closed"}) EXPECT_EQ(listed[flag], false) << flag;
    // Creating a window with focus = false must leave the focus where it was.
    EXPECT_EQ(record(windows(client), "main")["focused"], true);

    // A label names one open window at a time. A second window under it is refused, and the first
    // is not replaced.
    auto taken = handle().create_window(WindowSettings{.label = "countdown"});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, R"(a window with the label "countdown" already exists)");
    // A space in the label or an empty label is refused.
    EXPECT_FALSE(handle().create_window(WindowSettings{.label = "bad label"}));
    EXPECT_FALSE(handle().create_window(WindowSettings{.label = ""}));
}

TEST_F(ShellBridge, CloseRequestsPassTheHandlerWhichMayKeepTheWindow) {
    auto client = page();
    auto countdown_window = handle().create_window(WindowSettings{.label = "countdown"});
    ASSERT_TRUE(countdown_window);
    auto countdown = page("countdown");

    // Set before the request goes out, since the handler may run as soon as the shell has read the
    // line.
    prevent_next_close_ = true;
    EXPECT_TRUE(client.invoke("headless|window_event", {{"window", "countdown"}, {"event", "close_requested"}}));
    // Once the event is recorded the handler has decided, so "closed" can be checked without
    // racing it.
    ASSERT_TRUE(observed_.wait([&] {
        return std::any_of(observed_.window_events.begin(), observed_.window_events.end(),
                           [](const auto& e) { return std::holds_alternative<CloseRequested>(e.second); });
    }));
    EXPECT_EQ(record(windows(client), "countdown")["closed"], false);
    EXPECT_TRUE(handle().get_window("countdown"));

    // Not prevented: the window goes and its page with it.
    EXPECT_TRUE(countdown_window->close());
    // The page's connection has to be ended from the shell's side when its window goes.
    EXPECT_TRUE(countdown.closed(test::patience));
    // The record outlives the window, marked as closed, while get_window() below no longer finds
    // it.
    EXPECT_EQ(record(windows(client), "countdown")["closed"], true);
    EXPECT_FALSE(handle().get_window("countdown"));
    // A Window object kept past the close gives an error from its calls instead of acting on a
    // window that is gone.
    EXPECT_FALSE(countdown_window->show());
    {
        std::lock_guard lock(observed_.mutex);
        EXPECT_TRUE(std::any_of(observed_.window_events.begin(), observed_.window_events.end(), [](const auto& e) {
            return e.first == "countdown" && std::holds_alternative<Destroyed>(e.second);
        }));
    }
    // The label is free again.
    EXPECT_TRUE(handle().create_window(WindowSettings{.label = "countdown"}));

    // Minimize and restore are reported as resizes.
    EXPECT_TRUE(client.invoke("headless|window_event", {{"window", "main"}, {"event", "minimize"}}));
    EXPECT_EQ(record(windows(client), "main")["minimized"], true);
    EXPECT_EQ(handle().get_window("main")->is_minimized(), true);
    EXPECT_TRUE(client.invoke("headless|window_event", {{"window", "main"}, {"event", "restore"}}));
    EXPECT_EQ(record(windows(client), "main")["minimized"], false);
    // Two in all for "main": one for minimize and one for restore. The count covers the test from
    // its start, so a resize reported when the window was created would upset it.
    ASSERT_TRUE(observed_.wait([&] {
        return std::count_if(observed_.window_events.begin(), observed_.window_events.end(), [](const auto& e) {
                   return e.first == "main" && std::holds_alternative<Resized>(e.second);
               }) == 2;
    }));
}

TEST_F(ShellBridge, ClosingEveryWindowDoesNotEndTheLoop) {
    for (const auto& window : handle().windows()) EXPECT_TRUE(window.close());
    // The close requests went through the loop; a query behind them still gets its answer.
    auto again = handle().create_window(WindowSettings{.label = "main"});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(handle().windows().size(), 1u);
    // The code that comes back is the one given to stop(), which a loop that had ended by itself
    // would not return.
    EXPECT_EQ(app_->stop(7), 7);
}

TEST_F(ShellBridge, ShortcutsReachTheHandlerWithTheirState) {
    auto client = page();
    // Without a "state" the shortcut counts as pressed, which the first recorded entry confirms.
    EXPECT_TRUE(client.invoke("headless|shortcut", {{"shortcut", "ctrl+shift+3"}}));
    EXPECT_TRUE(client.invoke("headless|shortcut", {{"shortcut", "ctrl+shift+4"}, {"state", "released"}}));
    // A well-formed shortcut, but not among those given to global_shortcuts() in start().
    auto unknown = client.invoke("headless|shortcut", {{"shortcut", "ctrl+shift+5"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), Json("shortcut ctrl+shift+5 is not registered"));
    EXPECT_FALSE(client.invoke("headless|shortcut", {{"shortcut", "ctrl+shift+3"}, {"state", "held"}}));
    // The spelling differs in case from the registered one; the shortcuts are compared, not the
    // text.
    EXPECT_EQ(client.invoke("global-shortcut|is_registered", {{"shortcut", "Ctrl+Shift+4"}}), Json(true));
    EXPECT_EQ(client.invoke("global-shortcut|is_registered", {{"shortcut", "alt+9"}}), Json(false));

    // There is no wait() here: the test relies on the handler having run by the time each call was
    // answered.
    std::lock_guard lock(observed_.mutex);
    // Exactly two, so neither the unregistered shortcut nor the unknown state "held" reached the
    // handler.
    ASSERT_EQ(observed_.shortcuts.size(), 2u);
    EXPECT_EQ(key_code_name(observed_.shortcuts[0].first.key), "Digit3");
    EXPECT_EQ(observed_.shortcuts[0].second, ShortcutState::pressed);
    EXPECT_EQ(key_code_name(observed_.shortcuts[1].first.key), "Digit4");
    EXPECT_EQ(observed_.shortcuts[1].second, ShortcutState::released);
}

// State is kept by type, so the tests use types of their own that nothing else manages.
struct Counter {
    int value = 0;
};
struct NeverManaged {};

TEST_F(ShellBridge, ManagedStateByTypeAndAClearPanicForMissingState) {
    EXPECT_TRUE(handle().manage(Counter{5}));
    EXPECT_FALSE(handle().manage(Counter{9}));  // the first one stays
    EXPECT_EQ(handle().state<Counter>().value, 5);
    // state() gives a reference to the stored object, not a copy: the 6 written here is what
    // shared_state() reads next.
    handle().state<Counter>().value = 6;
    EXPECT_EQ(handle().shared_state<Counter>()->value, 6);
    // The lenient way to ask: a null pointer for a missing type, where state() below panics.
    EXPECT_EQ(handle().try_state<NeverManaged>(), nullptr);

    // The panic is caught so that its text can be checked: it has to say what was forgotten and
    // for which type.
    auto outcome = support::catch_panic([&] { (void)handle().state<NeverManaged>(); });
    ASSERT_FALSE(outcome);
    ASSERT_TRUE(outcome.error().message);
    EXPECT_NE(outcome.error().message->find("state() called before manage()"), std::string::npos);
    EXPECT_NE(outcome.error().message->find("NeverManaged"), std::string::npos) << *outcome.error().message;
}

TEST_F(ShellBridge, ProcessExitEndsTheLoopWithItsCode) {
    auto client = page();
    // Codes no exit status can carry are refused, and the program goes on.
    for (const Json& code :
         {Json(-1), Json(256), Json(4294967299ll), Json(18446744073709551615ull), Json(3.0), Json("3")}) {
        auto refused = client.invoke("process|exit", {{"code", code}});
        ASSERT_FALSE(refused) << code.dump();
        EXPECT_NE(refused.error().get<std::string>().find("expected an exit code from 0 to 255"), std::string::npos)
            << refused.error();
    }
    // None of the refused calls has ended the loop.
    EXPECT_TRUE(client.invoke("probe"));
    EXPECT_TRUE(client.invoke("process|exit", {{"code", 3}}));
    EXPECT_EQ(app_->wait(), 3);
    // Requests after the end say so instead of waiting.
    auto query = handle().create_window(WindowSettings{.label = "late"});
    ASSERT_FALSE(query);
    EXPECT_EQ(query.error().kind, ErrorKind::not_running);
}

TEST_F(ShellBridge, TheConfigFolderIsNamedAfterTheIdentifier) {
    // Copies the value, because the pointer from getenv may no longer hold after a later setenv.
    // An unset variable gives nullopt, which is kept apart from one set to an empty text.
    auto saved_env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    // A variable that was unset before is removed again, not left behind as empty.
    auto restore_env = [](const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    };
    const auto saved = saved_env("XDG_CONFIG_HOME");
    const auto saved_home = saved_env("HOME");
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    auto folder = handle().config_dir();
    ::setenv("XDG_CONFIG_HOME", "relative/not/used", 1);
    ::setenv("HOME", "/home/someone", 1);
    // The relative XDG_CONFIG_HOME is passed over, so the folder comes from HOME with ".config"
    // added.
    auto fallback = handle().config_dir();
    // Restored before the first assertion: a failed ASSERT_TRUE leaves the test at once, and later
    // tests in this process would then run with the changed environment.
    restore_env("XDG_CONFIG_HOME", saved);
    restore_env("HOME", saved_home);
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, dir_.path() / "com.quorvane.shelltest");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(*fallback, std::filesystem::path("/home/someone/.config/com.quorvane.shelltest"));
}

class ShellDeepLinkStart : public ShellBridge {
  protected:
    // Starts nothing, so that each test can call start() with its own command line.
    void SetUp() override {}
};

TEST_F(ShellDeepLinkStart, ALinkThatComesWithTheStartIsKeptAsTheCurrentLink) {
    start({"quorvane-desktop", "QUORVANE://auth?state=abc"});
    // The scheme was given in capitals and is kept in lower case; the rest of the link stays as it
    // was.
    EXPECT_EQ(handle().state<DeepLink>().current(), "quorvane://auth?state=abc");
    auto client = page();
    EXPECT_EQ(client.invoke("deep-link|get_current"), (Json{"quorvane://auth?state=abc"}));
}

TEST_F(ShellDeepLinkStart, OnlyALoneLinkOfTheSchemeCounts) {
    // The link itself is good; the argument after it is what rules it out.
    start({"quorvane-desktop", "quorvane://auth?state=abc", "--extra"});
    EXPECT_EQ(handle().state<DeepLink>().current(), std::nullopt);
    auto client = page();
    EXPECT_EQ(client.invoke("deep-link|get_current"), Json(nullptr));
}

// Does not use the fixture, because it needs its own set-up callback, one that it can hold open
// while a page is already sending commands.
TEST(ShellSetUp, TheMainWindowExistsBeforeSetUpAndNoCommandIsServedBeforeItReturns) {
    TempDir dir;
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex. Set-up waits for it, and the test sets it once it has seen that no command
    // is answered.
    bool release = false;
    std::atomic<bool> setup_finished{false};
    std::atomic<bool> main_existed{false};
    std::atomic<bool> served_early{false};

    Builder builder = headless::builder(test_options(dir));
    builder.arguments({"quorvane-desktop"})
        .setup([&](const AppHandle& app) {
            // Looked up before the wait, so it shows the state at the moment set-up begins.
            main_existed = app.get_window("main").has_value();
            std::unique_lock lock(mutex);
            // The limit keeps set-up from blocking for good if the test leaves early and never
            // sets release.
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
            setup_finished = true;
        })
        .invoke_handler([&](const AppHandle&, InvokeRequest& request) {
            // The reply carries the flag as well, so an early call would show twice: here and as a
            // false answer.
            if (!setup_finished) served_early = true;
            request.responder.ok(setup_finished.load());
            return true;
        });
    // Has to return while set-up is still held, since release is set only further down.
    auto app = headless::HeadlessBackgroundApp::start(std::move(builder), test_context());
    ASSERT_TRUE(app) << app.error().message;

    auto client = PageClient::connect(app->socket_path());
    ASSERT_TRUE(client) << client.error();
    // The hello is written as a plain line and its answer is not waited for, so nothing here
    // depends on when the shell replies to it.
    client->send_line(R"({"window": "main"})");
    const auto first = client->send("probe");
    const auto second = client->send("probe");
    // The commands are in the program, and set-up still runs: none may be answered yet.
    ASSERT_TRUE(client->shell_read_everything());
    // This wait is meant to run out, so it is short; every run of the test spends these 200 ms.
    EXPECT_FALSE(client->wait_reply(first, std::chrono::milliseconds(200)));
    {
        // Changed under the lock so that the wake-up cannot fall between set-up's check of release
        // and its going to sleep.
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    // Commands that came in during set-up are kept and answered afterwards, not refused or lost.
    EXPECT_EQ(client->wait_reply(first), Json(true));
    EXPECT_EQ(client->wait_reply(second), Json(true));
    EXPECT_FALSE(served_early);
    EXPECT_TRUE(main_existed);
    EXPECT_EQ(app->stop(), 0);
}

}  // namespace
}  // namespace quorvane::shell::testing
