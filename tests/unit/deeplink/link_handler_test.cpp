/*
 * Follows a link from its raw text to what the user sees. The first tests cover the pure steps:
 * finding the action, splitting the query and building the sign-in page address. The DeepLinkApp
 * tests then run a headless application, pass links to the handler and compare the recorded
 * events, whose order matters. Because work finishes after the handler returns, results are waited
 * for before they are read. A sign-in has to be begun before its link arrives, since the link's
 * state is matched against the pending one.
 */
#include "deeplink/link_handler.h"

#include <mutex>

#include <gtest/gtest.h>

#include "auth/browser_sign_in.h"
#include "commands/account_commands.h"
#include "config/app_context.h"
#include "kit/headless_app.h"
#include "shell/builder.h"
#include "shell/headless/headless_shell.h"
#include "support/json.h"
#include "unit/auth/account_fixture.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;
using deeplink::QueryPairs;

TEST(DeepLinkAction, TextAfterTheSchemeUpToSlashOrQuery) {
    EXPECT_EQ(deeplink::deep_link_action("quorvane://auth?state=abc"), "auth");
    EXPECT_EQ(deeplink::deep_link_action("quorvane://Record/"), "record");
    EXPECT_EQ(deeplink::deep_link_action("quorvane://AUTH/?state=x"), "auth");
    // A hash does not end the action; a slash or a question mark does.
    EXPECT_EQ(deeplink::deep_link_action("quorvane://auth#x?state=abc"), "auth#x");
    EXPECT_EQ(deeplink::deep_link_action("quorvane://"), "");
    // Without a scheme the action starts at the beginning of the text.
    EXPECT_EQ(deeplink::deep_link_action("auth?x"), "auth");
    EXPECT_EQ(deeplink::deep_link_action("quorvane://\xC3\x89t"), "\xC3\x89t");  // ASCII-only lower-casing
}

// The text is split at each ampersand, and empty pieces or pieces without an equals sign are
// dropped. The first equals sign divides key from value, so "v=a=b" keeps "a=b" as the value.
TEST(DeepLinkQuery, PairsAsTheLinkGivesThem) {
    const auto q = [](std::string_view s) { return deeplink::parse_query_pairs(s); };
    EXPECT_EQ(q("state=abc"), (QueryPairs{{"state", "abc"}}));
    EXPECT_EQ(q("State=x"), (QueryPairs{{"State", "x"}}));
    EXPECT_EQ(q("st%61te=x"), (QueryPairs{{"st%61te", "x"}}));  // keys are not decoded
    EXPECT_EQ(q("state"), QueryPairs{});
    EXPECT_EQ(q("state="), (QueryPairs{{"state", ""}}));
    EXPECT_EQ(q("&&a=1&&b=2&"), (QueryPairs{{"a", "1"}, {"b", "2"}}));
    // A literal plus becomes a space while %2B becomes a plus. Decoding the escapes first and
    // replacing pluses afterwards would turn both into spaces.
    EXPECT_EQ(q("state=a%2Bb+c"), (QueryPairs{{"state", "a+b c"}}));
    EXPECT_EQ(q("v=a=b"), (QueryPairs{{"v", "a=b"}}));
    // A malformed escape is kept as it stands instead of failing the whole query.
    EXPECT_EQ(q("v=%zz%4"), (QueryPairs{{"v", "%zz%4"}}));
    EXPECT_EQ(q("v=%e2%82%ac"), (QueryPairs{{"v", "\xE2\x82\xAC"}}));
    // The byte FF is never valid in UTF-8, so it is replaced by U+FFFD, which is EF BF BD in
    // UTF-8.
    EXPECT_EQ(q("v=%FF"), (QueryPairs{{"v", "\xEF\xBF\xBD"}}));
    EXPECT_EQ(q("v=%2"), (QueryPairs{{"v", "%2"}}));
    EXPECT_EQ(deeplink::deep_link_query("quorvane://auth?state=x#y"), (QueryPairs{{"state", "x#y"}}));
    EXPECT_EQ(deeplink::deep_link_query("quorvane://auth"), QueryPairs{});
    // Repeated keys are not overwritten: the pairs keep the order of the link, so the first one is
    // at the front.
    EXPECT_EQ(deeplink::deep_link_query("quorvane://auth?state=a&state=b").front().second, "a");
}

TEST(SignInPage, UrlFormatAndChallenge) {
    ScopedEnvironment env;
    env.set("QUORVANE_WEB_BASE", "https://web.test/");
    // The base is joined as it is, so its trailing slash gives a double slash.
    EXPECT_EQ(auth::sign_in_page_url("c-_", "s"), "https://web.test//app/desktop-auth?challenge=c-_&state=s&app=win");
    env.set("QUORVANE_WEB_BASE", "");
    // A variable set to nothing still counts as set. The default base applies once the variable is
    // removed.
    EXPECT_EQ(auth::sign_in_page_url("c", "s"), "/app/desktop-auth?challenge=c&state=s&app=win");
    env.unset("QUORVANE_WEB_BASE");
    EXPECT_EQ(auth::web_base(), "https://quorvane.com");

    EXPECT_EQ(auth::percent_encode_query_value("a b/\xC3\xA9~.-_Z9"), "a%20b%2F%C3%A9~.-_Z9");
    EXPECT_EQ(auth::percent_encode_query_value(""), "");
    // The values differ from call to call, so repeated rounds make it likelier that a stray
    // character is noticed.
    for (int i = 0; i < 20; ++i) {
        const auto c = auth::new_sign_in_challenge();
        EXPECT_EQ(c.code_verifier.size(), 64u);
        EXPECT_EQ(c.state.size(), 32u);
        // 32 bytes in unpadded base64 take 43 characters: ten groups of three bytes give 40, and
        // the last two bytes give 3. The URL-safe alphabet has no plus or slash, so the value can
        // go into a query unescaped.
        EXPECT_EQ(c.challenge.size(), 43u);
        EXPECT_EQ(c.code_verifier.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(c.state.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(c.challenge.find_first_of("=+/"), std::string::npos);
    }
}

// An application with the deep-link service and URL opener, and a record of the events the
// program sends, in order.
class DeepLinkApp : public AccountTest {
  protected:
    // The account fixture is set up first because the application starts on top of it. Recording
    // begins before any test sends a link, so no event is missed.
    void SetUp() override {
        AccountTest::SetUp();
        app.emplace([](shell::Builder& builder) { builder.deep_link().opener(); });
        app->record_events({"app:auth-pending", "app:signed-in", "app:error", "app:record-armed"});
        // The main window starts hidden so that bringing it forward shows.
        ASSERT_TRUE(app->wait_until_ready());
        (void)handle().get_window("main")->minimize();
        headless = shell::headless::backend_of(handle());
        ASSERT_NE(headless, nullptr);
    }
    // Runs in the reverse order of SetUp, so the application is gone before the account fixture is
    // taken down. The check covers a set-up that failed before the application was made.
    void TearDown() override {
        if (app) app->stop();
        app.reset();
        AccountTest::TearDown();
    }

    shell::AppHandle handle() const { return app->app(); }
    std::vector<std::pair<std::string, support::json::Value>> seen() const {
        std::vector<std::pair<std::string, support::json::Value>> pairs;
        for (const auto& event : app->events()) pairs.emplace_back(event.name, event.payload);
        return pairs;
    }
    // Each fallback is the unfavourable answer, so a query that fails counts as not forward and
    // the caller keeps polling.
    bool main_is_forward() {
        auto main = handle().get_window("main");
        return main && main->is_visible().value_or(false) && !main->is_minimized().value_or(true);
    }
    // Counts everything recorded since the last take_events, not just what the latest link caused.
    // A later wait in the same test needs the running total.
    bool wait_for_events(std::size_t count) {
        return eventually([&] { return seen().size() >= count; });
    }

    std::optional<HeadlessApp> app;
    // Not owned here: it points to the backend of the application above and is used while that
    // application is alive.
    shell::headless::HeadlessShell* headless = nullptr;
};

TEST_F(DeepLinkApp, AuthLinksWithoutStateAreIncomplete) {
    // The four links have a key in the wrong case, an escaped key, a key without an equals sign,
    // and no query at all. Events are cleared and the window minimised each time, so one link's
    // result cannot pass for the next one's.
    for (const std::string link :
         {"quorvane://auth?State=x", "quorvane://auth?st%61te=x", "quorvane://auth?state", "quorvane://auth"}) {
        (void)app->take_events();
        (void)handle().get_window("main")->minimize();
        deeplink::handle_deep_link(handle(), {link});
        ASSERT_TRUE(wait_for_events(1));
        EXPECT_EQ(seen(), (std::vector<std::pair<std::string, support::json::Value>>{
                              {"app:error", "That sign-in link was incomplete."}}))
            << link;
        EXPECT_TRUE(eventually([&] { return main_is_forward(); })) << link;
    }
}

TEST_F(DeepLinkApp, AuthLinkStartsTheSignInTask) {
    // An empty state is still a state: the pair exists, so the task starts. Without the equals
    // sign the link would be incomplete, as in the test above.
    deeplink::handle_deep_link(handle(), {"quorvane://auth?state="});
    ASSERT_TRUE(wait_for_events(2));
    const auto e = seen();
    EXPECT_EQ(e[0], (std::pair<std::string, support::json::Value>{"app:auth-pending", nullptr}));
    // No pending sign-in: the task reports it.
    EXPECT_EQ(e[1], (std::pair<std::string, support::json::Value>{
                        "app:error", "No sign-in is in progress. Start again from the app."}));
    EXPECT_TRUE(eventually([&] { return main_is_forward(); }));
}

TEST_F(DeepLinkApp, RecordLinkArmsAndTellsThePages) {
    EXPECT_EQ(commands::armed_record_command()->dump(), "null");
    deeplink::handle_deep_link(handle(), {"quorvane://record?x=1"});
    ASSERT_TRUE(wait_for_events(1));
    EXPECT_EQ(seen()[0],
              (std::pair<std::string, support::json::Value>{"app:record-armed", support::json::Value::object()}));
    EXPECT_EQ(commands::armed_record_command()->dump(), "{}");
    EXPECT_EQ(commands::armed_record_command()->dump(), "{}");  // reading leaves it set
    // Null is the result of the clear command itself; the next line checks that the state is
    // really gone.
    EXPECT_EQ(commands::clear_armed_record_command()->dump(), "null");
    EXPECT_EQ(commands::armed_record_command()->dump(), "null");
    EXPECT_TRUE(eventually([&] { return main_is_forward(); }));
}

TEST_F(DeepLinkApp, UnknownActionsOnlyBringTheMainWindowForward) {
    deeplink::handle_deep_link(handle(), {"quorvane://", "quorvane://settings/x"});
    // Waiting for the window first gives the links time to take effect, so the empty record below
    // means more than that nothing has happened yet.
    EXPECT_TRUE(eventually([&] { return main_is_forward(); }));
    EXPECT_TRUE(seen().empty());
    EXPECT_FALSE(deeplink::armed_record());
}

TEST_F(DeepLinkApp, OneDeliveryIsHandledInOrder) {
    deeplink::handle_deep_link(handle(), {"quorvane://record", "quorvane://auth?state=zz"});
    ASSERT_TRUE(wait_for_events(3));
    const auto e = seen();
    EXPECT_EQ(e[0].first, "app:record-armed");
    EXPECT_EQ(e[1].first, "app:auth-pending");
    EXPECT_EQ(e[2].first, "app:error");
}

TEST_F(DeepLinkApp, BrowserSignInEndToEnd) {
    auto begun = commands::begin_browser_sign_in_command(handle());
    ASSERT_TRUE(begun.has_value()) << begun.error();
    EXPECT_EQ(begun->dump(), "null");
    const auto opened = headless->opened_urls();
    ASSERT_EQ(opened.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(opened[0].rfind(service->web_base() + "/app/desktop-auth?challenge=", 0), 0u);
    EXPECT_NE(opened[0].find("&app=win"), std::string::npos);

    // The browser signs in; the page opens the link, which the shell delivers.
    auto link = local_service::sign_in_in_browser(opened[0], {"lin@example.test", "Lin", "ws-local"});
    ASSERT_TRUE(link.has_value()) << link.error();
    // The listener has to exist before the event is sent, or nothing would handle the link.
    deeplink::register_deep_link_listener(handle());
    (void)handle().emit("deep-link://new-url", support::json::Value::array({*link}));

    ASSERT_TRUE(wait_for_events(2));
    const auto e = seen();
    EXPECT_EQ(e[0], (std::pair<std::string, support::json::Value>{"app:auth-pending", nullptr}));
    ASSERT_EQ(e[1].first, "app:signed-in");
    EXPECT_EQ(e[1].second.at("email"), "lin@example.test");
    EXPECT_EQ(e[1].second.at("displayName"), "Lin");
    EXPECT_TRUE(e[1].second.at("photoUrl").is_null());
    EXPECT_EQ(commands::current_workspace_command()->dump(), R"({"id":"ws-local","name":"Local Workspace"})");
    EXPECT_TRUE(stored_text().has_value());
    EXPECT_TRUE(eventually([&] { return main_is_forward(); }));
}

TEST_F(DeepLinkApp, TwoBeginsThenTheFirstLinkDoesNotMatch) {
    ASSERT_TRUE(commands::begin_browser_sign_in_command(handle()).has_value());
    ASSERT_TRUE(commands::begin_browser_sign_in_command(handle()).has_value());
    const auto opened = headless->opened_urls();
    ASSERT_EQ(opened.size(), 2u);
    // The second begin replaced the pending sign-in, so the state in the first link no longer has
    // a match.
    auto first_link = local_service::sign_in_in_browser(opened[0]);
    ASSERT_TRUE(first_link.has_value());
    deeplink::handle_deep_link(handle(), {*first_link});
    ASSERT_TRUE(wait_for_events(2));
    EXPECT_EQ(seen()[1], (std::pair<std::string, support::json::Value>{
                             "app:error", "This sign-in link doesn't match the request. Please try again."}));
}

TEST_F(DeepLinkApp, AJunkAuthLinkIsRefusedAndTheRealLinkStillSignsIn) {
    ASSERT_TRUE(commands::begin_browser_sign_in_command(handle()).has_value());
    const auto opened = headless->opened_urls();
    ASSERT_EQ(opened.size(), 1u);
    // The state has the right length and alphabet but is not the one that was issued. Its refusal
    // must leave the pending sign-in in place, or the real link below would fail.
    deeplink::handle_deep_link(handle(), {"quorvane://auth?state=0123456789abcdef0123456789abcdef"});
    ASSERT_TRUE(wait_for_events(2));
    EXPECT_EQ(seen()[1], (std::pair<std::string, support::json::Value>{
                             "app:error", "This sign-in link doesn't match the request. Please try again."}));

    auto link = local_service::sign_in_in_browser(opened[0]);
    ASSERT_TRUE(link.has_value()) << link.error();
    deeplink::handle_deep_link(handle(), {*link});
    // The total is four because the refused link already left two events; the real one adds its
    // own auth-pending and then signed-in at index 3.
    ASSERT_TRUE(wait_for_events(4));
    EXPECT_EQ(seen()[3].first, "app:signed-in");
}

TEST_F(DeepLinkApp, AnOpenerRefusalFailsTheCommandButKeepsThePendingSignIn) {
    // Makes the page address start with file:, which the opener refuses. The pending sign-in is
    // stored in spite of that, so the command's error does not mean that nothing is pending.
    env.set("QUORVANE_WEB_BASE", "file:///etc");
    auto begun = commands::begin_browser_sign_in_command(handle());
    ASSERT_FALSE(begun.has_value());
    EXPECT_FALSE(begun.error().empty());
    auto& slot = auth::pending_sign_in();
    // The slot is shared with the sign-in task, so its mutex is held while pending is read.
    std::lock_guard lock(slot.mutex);
    EXPECT_TRUE(slot.pending.has_value());
}

}  // namespace
}  // namespace quorvane::test
