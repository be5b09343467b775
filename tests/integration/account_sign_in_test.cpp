// The account through the real headless program: browser sign-in handed over by a second start,
// the session kept in the simulated vault across restarts, sign-out, deep links of a second start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/build_paths.h"
#include "kit/page_client.h"
#include "kit/program.h"
#include "kit/temp_dir.h"
#include "local_service.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;

// Names the vault entry in which the tests expect the program to keep its session; passed to the
// simulated vault's read command.
const support::json::Value session_entry = {{"service", "com.quorvane.desktop"}, {"user", "session"}};

// Each test gets its own folder, local service and user environment, while the starts within one
// test share them. That makes a kill followed by another start a restart: the new program finds
// the same vault and the same service.
class AccountProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = local_service::LocalService::start();
        ASSERT_TRUE(started.has_value()) << started.error();
        service = std::move(*started);
        // Points the program at the local service and puts the vault in the test's folder, where
        // it outlasts a single program but is not seen by other tests.
        extra = {{"QUORVANE_WEB_BASE", service->web_base()},
                 {"QUORVANE_API_BASE", service->api_base()},
                 {"QUORVANE_IDENTITY_TOOLKIT_BASE", service->identity_toolkit_base()},
                 {"QUORVANE_SECURE_TOKEN_BASE", service->secure_token_base()},
                 {"QUORVANE_WEB_API_KEY", service->web_api_key()},
                 {"QUORVANE_SIM_VAULT_DIR", (dir.path() / "vault").string()}};
    }

    Program start(std::vector<std::string> args = {}) {
        return Program::start(headless_binary(), user, std::move(args), extra);
    }

    // Starts the program and connects as the main window's page.
    std::pair<Program, PageClient> start_with_page() {
        auto program = start();
        auto page = PageClient::open(user.socket, "main");
        if (!page) ADD_FAILURE() << page.error() << program.standard_error();
        return {std::move(program), std::move(*page)};
    }

    // A second start that hands the link over; it ends at once.
    void hand_over(const std::string& link) {
        // Waiting for the exit code shows that the second start did end instead of staying as
        // another running program.
        auto second = start({link});
        EXPECT_EQ(second.wait(), 0) << second.standard_error();
    }

    // Declared before `user`, which is built from its path; members are destroyed in reverse, so
    // the folder also goes after it.
    TempDir dir;
    UserEnvironment user{dir.path()};
    std::unique_ptr<local_service::LocalService> service;
    std::map<std::string, std::string> extra;
};

// Two programs run in turn over one vault. The first signs in and is killed; the second has to
// find the session by itself, then signs out and must leave no entry behind.
TEST_F(AccountProgram, SignInThroughTheBrowserSurvivesARestartAndSignOutForgetsIt) {
    std::string refresh_token;
    {
        auto [program, page] = start_with_page();
        // Listening starts before the sign-in, so that no event can come before there is a
        // listener.
        ASSERT_TRUE(page.listen("app:auth-pending"));
        ASSERT_TRUE(page.listen("app:signed-in"));
        // A failed command becomes "x" here, which is not null, so an error cannot pass for the
        // expected null. Where a real value is expected below, the fallback is null for the same
        // reason.
        EXPECT_EQ(page.invoke("current_workspace").value_or("x"), nullptr);

        auto begun = page.invoke("begin_browser_sign_in");
        ASSERT_TRUE(begun.has_value()) << begun.error().dump();
        EXPECT_EQ(*begun, nullptr);
        // The program's opened addresses are read back by command; the last one belongs to the
        // sign-in just begun.
        auto opened = page.invoke("headless|opened_urls");
        ASSERT_TRUE(opened.has_value() && opened->is_array() && !opened->empty());
        const std::string page_url = opened->back().get<std::string>();
        EXPECT_THAT(page_url, StartsWith(service->web_base() + "/app/desktop-auth?challenge="));

        // Plays the browser's part at that address and returns the link that a browser would pass
        // back to the program.
        auto link = local_service::sign_in_in_browser(page_url, {"kim@example.test", "Kim", "ws-team"});
        ASSERT_TRUE(link.has_value()) << link.error();
        hand_over(*link);

        auto pending = page.next_event("app:auth-pending");
        ASSERT_TRUE(pending.has_value()) << program.standard_error();
        EXPECT_EQ(pending->at("payload"), nullptr);
        auto signed_in = page.next_event("app:signed-in");
        ASSERT_TRUE(signed_in.has_value()) << program.standard_error();
        const auto& profile = signed_in->at("payload");
        EXPECT_EQ(profile.at("email"), "kim@example.test");
        EXPECT_EQ(profile.at("displayName"), "Kim");
        EXPECT_EQ(profile.at("photoUrl"), nullptr);

        EXPECT_EQ(page.invoke("current_workspace").value_or(nullptr),
                  (support::json::Value{{"id", "ws-team"}, {"name", "Team Workspace"}}));
        auto stored = page.invoke("sim|credential_get", session_entry);
        ASSERT_TRUE(stored.has_value() && stored->is_string()) << stored.error().dump();
        // The vault holds the session as JSON text inside a string, so it is parsed once more.
        // Asking the service about the token shows that what was saved is usable and not merely
        // present.
        const auto stored_json = support::json::Value::parse(stored->get<std::string>());
        refresh_token = stored_json.at("refresh_token");
        EXPECT_TRUE(service->refresh_token_valid(refresh_token));
        // Killed rather than closed in an orderly way, so whatever the next start finds must have
        // been written by now.
        program.kill();
    }
    {
        // A new start reads the stored session.
        auto [program, page] = start_with_page();
        EXPECT_EQ(page.invoke("current_workspace").value_or(nullptr),
                  (support::json::Value{{"id", "ws-team"}, {"name", "Team Workspace"}}));
        EXPECT_EQ(page.invoke("sign_out").value_or("x"), nullptr);
        EXPECT_EQ(page.invoke("current_workspace").value_or("x"), nullptr);
        // Checks the vault itself: a session forgotten in memory alone would come back at the next
        // start.
        EXPECT_EQ(page.invoke("sim|credential_get", session_entry).value_or("x"), nullptr);
        EXPECT_EQ(page.invoke("sign_out").value_or("x"), nullptr);  // again: still fine
        program.kill();
    }
}

// A session the credential store cannot keep: signed in all the same, and the window is told
// once (not at every sign-in) that the next start will ask again.
TEST_F(AccountProgram, ASessionTheStoreCannotKeepIsToldOnceInTheWindow) {
    auto [program, page] = start_with_page();
    ASSERT_TRUE(page.listen("app:signed-in"));
    ASSERT_TRUE(page.listen("app:error"));
    // A browser sign-in while the vault refuses the session's entry.
    const auto sign_in_as = [&](const std::string& email) {
        // Set again before each sign-in, so that the second session is refused like the first and
        // a second notice would have its cause.
        ASSERT_TRUE(page.invoke("sim|credential_fail_next", {{"operation", "set"}, {"message", "keyring locked"}}));
        ASSERT_TRUE(page.invoke("begin_browser_sign_in").has_value());
        const auto opened = page.invoke("headless|opened_urls");
        ASSERT_TRUE(opened.has_value() && opened->is_array() && !opened->empty());
        auto link = local_service::sign_in_in_browser(opened->back().get<std::string>(), {email, "Kim", "ws-team"});
        ASSERT_TRUE(link.has_value()) << link.error();
        hand_over(*link);
        auto signed_in = page.next_event("app:signed-in");
        ASSERT_TRUE(signed_in.has_value()) << program.standard_error();
        EXPECT_EQ(signed_in->at("payload").at("email"), email);
    };

    // A failed ASSERT inside the lambda leaves the lambda alone; this wrapper carries the failure
    // on and stops the test.
    ASSERT_NO_FATAL_FAILURE(sign_in_as("kim@example.test"));
    const auto told = page.next_event("app:error");
    ASSERT_TRUE(told.has_value()) << "the window was not told\n" << program.standard_error();
    EXPECT_EQ(told->at("payload"),
              "You're signed in, but your sign-in could not be saved on this computer, so the next start will ask "
              "you to sign in again.");

    ASSERT_NO_FATAL_FAILURE(sign_in_as("lou@example.test"));
    // Nothing should come, so a passing run waits in vain; the short limit keeps that cheap.
    const auto again = page.next_event("app:error", 1s);
    EXPECT_FALSE(again.has_value()) << "told again: " << again->dump();
    EXPECT_EQ(page.invoke("sim|credential_get", session_entry).value_or("x"), nullptr);
    program.kill();
}

// Signed in as one account, then as another whose session the vault refuses: the next start is
// signed out, never the first account again.
TEST_F(AccountProgram, ASecondAccountTheStoreRefusesLeavesTheNextStartSignedOut) {
    {
        auto [program, page] = start_with_page();
        ASSERT_TRUE(page.listen("app:signed-in"));
        // Leaves the vault alone, unlike its namesake in the test above, so the first account's
        // session is really stored.
        const auto sign_in_as = [&](const std::string& email) {
            ASSERT_TRUE(page.invoke("begin_browser_sign_in").has_value());
            const auto opened = page.invoke("headless|opened_urls");
            ASSERT_TRUE(opened.has_value() && opened->is_array() && !opened->empty());
            auto link = local_service::sign_in_in_browser(opened->back().get<std::string>(), {email, "Kim", ""});
            ASSERT_TRUE(link.has_value()) << link.error();
            hand_over(*link);
            auto signed_in = page.next_event("app:signed-in");
            ASSERT_TRUE(signed_in.has_value()) << program.standard_error();
            EXPECT_EQ(signed_in->at("payload").at("email"), email);
        };
        ASSERT_NO_FATAL_FAILURE(sign_in_as("first@example.test"));
        // Without a stored first session the check after the second sign-in would prove nothing,
        // as the entry would be missing anyway.
        ASSERT_TRUE(page.invoke("sim|credential_get", session_entry).value_or(nullptr).is_string());

        ASSERT_TRUE(page.invoke("sim|credential_fail_next", {{"operation", "set"}, {"message", "keyring locked"}}));
        ASSERT_NO_FATAL_FAILURE(sign_in_as("second@example.test"));
        // The write for the second account failed, yet the first account's entry must be gone too;
        // left there, it would sign the next start in as the wrong person.
        EXPECT_EQ(page.invoke("sim|credential_get", session_entry).value_or("x"), nullptr);
        program.kill();
    }
    auto [program, page] = start_with_page();
    EXPECT_EQ(page.invoke("home_context").value().at("account"), nullptr);
    program.kill();
}

TEST_F(AccountProgram, UnreadableStoredSessionIsDeletedAtStartUp) {
    {
        auto [program, page] = start_with_page();
        // Writes blanks straight into the session's entry: a value that exists but holds no
        // session.
        ASSERT_TRUE(page.invoke("sim|credential_set",
                                {{"service", "com.quorvane.desktop"}, {"user", "session"}, {"secret", "   "}}));
        program.kill();
    }
    auto [program, page] = start_with_page();
    // The entry was there when the first program was killed, so null here means that this start
    // removed it.
    EXPECT_EQ(page.invoke("sim|credential_get", session_entry).value_or("x"), nullptr);
    EXPECT_EQ(page.invoke("current_workspace").value_or("x"), nullptr);
}

// -1 and 1001 lie just outside either end, 4294967296 would become 0 if cut to 32 bits, and 1.5 is
// no integer. The limit itself, 1000, is tried last because it is accepted and so takes effect in
// the running program.
TEST_F(AccountProgram, VaultFailuresTakeOnlyACountFromZeroTo1000) {
    auto [program, page] = start_with_page();
    // Beyond 32 bits a narrowing read would wrap these into the range.
    for (const support::json::Value& count :
         {support::json::Value(-1), support::json::Value(1001), support::json::Value(4294967296ll),
          support::json::Value(18446744073709551615ull), support::json::Value(1.5)}) {
        auto refused = page.invoke("sim|credential_fail_next", {{"operation", "get"}, {"count", count}});
        ASSERT_FALSE(refused) << count.dump();
        EXPECT_EQ(refused.error(), "`count` must be an integer from 0 to 1000");
    }
    EXPECT_TRUE(page.invoke("sim|credential_fail_next", {{"operation", "get"}, {"count", 1000}}));
}

TEST_F(AccountProgram, DeepLinksOfASecondStart) {
    auto [program, page] = start_with_page();
    ASSERT_TRUE(page.listen("app:error"));
    ASSERT_TRUE(page.listen("app:record-armed"));
    EXPECT_EQ(page.invoke("armed_record").value_or("x"), nullptr);

    // The link's query does not reach the page: the event's payload is an empty object.
    hand_over("quorvane://record?x=1");
    auto armed = page.next_event("app:record-armed");
    ASSERT_TRUE(armed.has_value()) << program.standard_error();
    EXPECT_EQ(armed->at("payload"), support::json::Value::object());
    // The armed state outlives the event and can be asked for until it is cleared, so a page that
    // was not listening can still learn of it.
    EXPECT_EQ(page.invoke("armed_record").value_or(nullptr), support::json::Value::object());
    EXPECT_EQ(page.invoke("clear_armed_record").value_or("x"), nullptr);
    EXPECT_EQ(page.invoke("armed_record").value_or("x"), nullptr);

    // %61 encodes the letter a, but the key is not taken for `state`, so the link counts as
    // incomplete. The next link spells `state` plainly and gets past that check.
    hand_over("quorvane://auth?st%61te=x");
    auto incomplete = page.next_event("app:error");
    ASSERT_TRUE(incomplete.has_value());
    EXPECT_EQ(incomplete->at("payload"), "That sign-in link was incomplete.");

    // A link whose sign-in was never begun uses the message of the sign-in task.
    hand_over("quorvane://AUTH/?state=x");
    // The link's upper-case AUTH and trailing slash are still recognised as a sign-in link. The
    // earlier error event was already taken, so this one belongs to the second link.
    auto none = page.next_event("app:error");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->at("payload"), "No sign-in is in progress. Start again from the app.");
}

}  // namespace
}  // namespace quorvane::test
