// The page script run as a web view runs it (in Node, whose global object stands in for the
// window), its texts carried by a transport of the test's own.
#include "shell/page_script.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/node_script.h"
#include "support/json.h"

namespace quorvane::shell {
namespace {

using Json = support::json::Value;

// The window, a transport that keeps what the page sends, and a place for uncaught errors.
constexpr std::string_view prelude = R"js(
globalThis.window = globalThis;
const sent = [];
const reported = [];
process.on("uncaughtException", (error) => reported.push(String(error.message)));
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
)js";

// The send text is a JavaScript function that the page script calls with each outgoing message.
// Parsing there lets the tests compare messages as JSON, whatever their spacing.
const PageTransport keep_sent{.send = "(text) => sent.push(JSON.parse(text))", .connect = {}};

// Turns one line from the shell into a statement of the program, as if the backend had run it in
// the page at that point.
std::string deliver(const Json& line) { return page_receive_call(line.dump()) + "\n"; }

TEST(PageScript, CallsAreAnsweredByIdAndEventsReachTheirSubscribers) {
    // The whole test is one program text, and the order of the additions is the order in which
    // Node runs them. The prelude comes first because what follows uses window and sent.
    std::string program{prelude};
    program += page_script("main", keep_sent);
    program += R"js(
const shell = window.__QUORVANE_SHELL__;
const outcome = {label: shell.label, answers: [], payloads: []};
shell.invoke("home_context").then((value) => outcome.answers.push({ok: value}));
shell.invoke("start_full_screen", {displayId: 7}).catch((error) => outcome.answers.push({err: error}));
shell.invoke("snapshot").then((value) => outcome.answers.push({ok: value}));
const first = shell.subscribe("app:state", (payload) => outcome.payloads.push(["first", payload]));
shell.subscribe("app:state", () => { throw new Error("a broken listener"); });
shell.subscribe("app:state", (payload) => outcome.payloads.push(["third", payload]));
)js";
    // The second call first, an answer for no call, an unknown event, then the rest.
    program += deliver({{"id", 2}, {"err", "not_signed_in"}});
    // No call has this id. The line must be dropped quietly, as an exception would either end the
    // program or show up in reported.
    program += deliver({{"id", 99}, {"ok", "nobody asked"}});
    program += deliver({{"event", "app:other"}, {"payload", 0}});
    program += deliver({{"id", 1}, {"ok", {{"account", nullptr}}}});
    program += deliver({{"id", 3}, {"ok", nullptr}});
    // Reaches three subscribers, and the one that throws must not keep the event from the third.
    program += deliver({{"event", "app:state"}, {"payload", {{"phase", "idle"}}}});
    // subscribe returned this function, and calling it ends that one subscription. The next event
    // therefore goes only to the other two.
    program += "first();\n";
    program += deliver({{"event", "app:state"}, {"payload", {{"phase", "capturing"}}}});
    // Promise callbacks and uncaught errors arrive after the main text has run, so the outcome is
    // printed only after two turns of the timer.
    program += R"js(
settle().then(settle).then(() => {
  outcome.sent = sent;
  outcome.reported = reported;
  console.log(JSON.stringify(outcome));
});
)js";
    const auto outcome = test::run_node(program);
    if (!outcome) GTEST_SKIP() << "no Node on PATH";
    EXPECT_EQ((*outcome)["label"], "main");
    // Ids count up from 1 in the order of the calls, and a call made without arguments sends an
    // empty object.
    EXPECT_EQ((*outcome)["sent"], Json::parse(R"([
        {"id": 1, "cmd": "home_context", "args": {}},
        {"id": 2, "cmd": "start_full_screen", "args": {"displayId": 7}},
        {"id": 3, "cmd": "snapshot", "args": {}}])"));
    // The answers stand in the order they were delivered, 2, 1, 3, which shows they are matched by
    // id and not by the order of the calls. An err line rejects the promise with its value.
    EXPECT_EQ((*outcome)["answers"],
              Json::parse(R"([{"err": "not_signed_in"}, {"ok": {"account": null}}, {"ok": null}])"));
    EXPECT_EQ((*outcome)["payloads"], Json::parse(R"([
        ["first", {"phase": "idle"}], ["third", {"phase": "idle"}], ["third", {"phase": "capturing"}]])"));
    // The broken listener stays subscribed after its first error, so it throws once for each of
    // the two events.
    EXPECT_EQ((*outcome)["reported"], Json::parse(R"(["a broken listener", "a broken listener"])"));
}

TEST(PageScript, TextsTheScriptCarriesArriveUnchanged) {
    // A label and payload with quotes, backslashes, line breaks, a closing script tag and the
    // line and paragraph separators, which old JavaScript did not allow in string literals.
    const std::string label = "odd \"label\" \\ </script>\n";
    // Besides the quotes and separators it holds a control character, which JSON must escape, and
    // a letter of two UTF-8 bytes.
    const std::string text = "say \"hi\"\\\n</script>\u2028\u2029 \x01 \xc3\xa9";
    std::string program{prelude};
    program += page_script(label, keep_sent);
    program += R"js(
const shell = window.__QUORVANE_SHELL__;
const outcome = {label: shell.label};
shell.invoke("echo", {text: )js" +
               Json(text).dump() + R"js(}).then((value) => { outcome.echo = value; });
)js";
    // The same text comes back as the answer, so it crosses the bridge in both directions.
    program += deliver({{"id", 1}, {"ok", text}});
    program += R"js(
settle().then(() => {
  outcome.sent = sent;
  console.log(JSON.stringify(outcome));
});
)js";
    const auto outcome = test::run_node(program);
    if (!outcome) GTEST_SKIP() << "no Node on PATH";
    EXPECT_EQ((*outcome)["label"], label);
    EXPECT_EQ((*outcome)["echo"], text);
    // This copy was written as JSON by the page and parsed again by keep_sent; echo above came in
    // through a delivered line.
    EXPECT_EQ((*outcome)["sent"][0]["args"]["text"], text);
}

TEST(PageScript, ABackendsOwnConnectTakesTheLinesAndASecondInjectionKeepsTheBridge) {
    // connect is handed the page's receive function. Keeping it on window lets the program below
    // pass in raw lines without page_receive_call.
    const PageTransport own{.send = "(text) => sent.push(JSON.parse(text))",
                            .connect = "(receive) => { window.deliver_line = receive; }"};
    std::string program{prelude};
    program += page_script("countdown", own);
    program += "const kept = window.__QUORVANE_SHELL__;\n";
    // Injected again under another label, the script must leave the first bridge in place, with
    // its label and its connection.
    program += page_script("other", own);
    program += R"js(
const shell = window.__QUORVANE_SHELL__;
const outcome = {same: shell === kept, label: shell.label,
                 default_receiver: "__QUORVANE_SHELL_RECEIVE__" in window};
shell.invoke("ping").then((value) => { outcome.answer = value; });
window.deliver_line('{"id": 1, "ok": "pong"}');
settle().then(() => console.log(JSON.stringify(outcome)));
)js";
    // An answer of "pong" also shows that deliver_line still leads to the first bridge. A receiver
    // connected by the second injection would not know the call.
    const auto outcome = test::run_node(program);
    if (!outcome) GTEST_SKIP() << "no Node on PATH";
    EXPECT_EQ(*outcome,
              Json::parse(R"({"same": true, "label": "countdown", "default_receiver": false, "answer": "pong"})"));
}

}  // namespace
}  // namespace quorvane::shell
