#include "auth/sign_in.h"

#include <cctype>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/identity_settings.h"
#include "support/http.h"
#include "support/json.h"
#include "unit/auth/account_fixture.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;

using local_service::Endpoint;
using local_service::Fault;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* no_sign_in_message = "No sign-in is in progress. Start again from the app.";
constexpr const char* expired_message = "This sign-in link expired. Please try again.";
constexpr const char* mismatch_message = "This sign-in link doesn't match the request. Please try again.";
constexpr const char* failed_message = "Sign-in failed. Please try again.";
constexpr const char* rejected_message = "Google rejected the sign-in token.";

class SignIn : public AccountTest {};

TEST_F(SignIn, CompletesAgainstTheServiceAndStoresTheSession) {
    const std::string state = sign_in_at_service({"grace@example.test", "Grace", "ws-team"});
    auto signed_in = auth::exchange_sign_in(state);
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    EXPECT_TRUE(signed_in->remembered);
    const auto* profile = &signed_in->profile;
    EXPECT_EQ(profile->email, "grace@example.test");
    EXPECT_EQ(profile->display_name, "Grace");
    EXPECT_EQ(profile->photo_url, std::nullopt);
    EXPECT_THAT(profile->uid, StartsWith("local-"));

    const auto s = session();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->profile, *profile);
    EXPECT_EQ(s->workspace, (auth::Workspace{"ws-team", "Team Workspace"}));
    ASSERT_TRUE(s->id_token && s->refresh_token && s->expiry);
    EXPECT_TRUE(service->refresh_token_valid(*s->refresh_token));

    // The stored credential: compact, keys in order, the newest refresh token.
    EXPECT_EQ(stored_text(), support::json::Ordered({{"refresh_token", *s->refresh_token},
                                                     {"profile",
                                                      {{"uid", profile->uid},
                                                       {"email", "grace@example.test"},
                                                       {"displayName", "Grace"},
                                                       {"photoUrl", nullptr}}},
                                                     {"workspace", {{"id", "ws-team"}, {"name", "Team Workspace"}}}})
                                 .dump());

    // What went over the wire: sorted compact bodies, the key in the identity URL.
    const auto exchanges = service->requests(Endpoint::token_exchange);
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_THAT(exchanges[0].body, StartsWith("{\"codeVerifier\":\""));
    EXPECT_THAT(exchanges[0].body, HasSubstr("\",\"state\":\"" + state + "\"}"));
    EXPECT_EQ(exchanges[0].header("Content-Type"), "application/json");
    EXPECT_EQ(exchanges[0].header("Authorization"), std::nullopt);
    const auto identity = service->requests(Endpoint::custom_token_sign_in);
    ASSERT_EQ(identity.size(), 1u);
    EXPECT_EQ(identity[0].query, "key=" + service->web_api_key());
    EXPECT_THAT(identity[0].body, StartsWith("{\"returnSecureToken\":true,\"token\":\""));
    // Nothing left pending: the same link again finds no sign-in.
    EXPECT_EQ(auth::exchange_sign_in(state).error(), no_sign_in_message);
}

TEST_F(SignIn, WithoutPendingSignIn) { EXPECT_EQ(auth::exchange_sign_in("abc").error(), no_sign_in_message); }

TEST_F(SignIn, AgeLimitIsThreeHundredSecondsInclusive) {
    ManualClock clock;
    std::string state = sign_in_at_service();
    clock.advance(300s);
    EXPECT_TRUE(auth::exchange_sign_in(state).has_value());

    state = sign_in_at_service();
    clock.advance(300s + 1ns);
    EXPECT_EQ(auth::exchange_sign_in(state).error(), expired_message);
    EXPECT_EQ(auth::exchange_sign_in(state).error(), no_sign_in_message);
    EXPECT_EQ(service->request_count(Endpoint::token_exchange), 1u);
}

// Any page can open a quorvane:// link: one whose state is not the pending sign-in's is refused
// and leaves the sign-in in progress, which its own link then completes.
TEST_F(SignIn, AMismatchedLinkLeavesThePendingSignInForItsOwnLink) {
    const std::string state = sign_in_at_service({"own@example.test", "Own", ""});
    std::string upper = state;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& wrong : {state + "x", std::string(), std::string("junk"), upper, state.substr(1)}) {
        EXPECT_EQ(auth::exchange_sign_in(wrong).error(), mismatch_message) << wrong;
    }
    EXPECT_EQ(service->request_count(Endpoint::token_exchange), 0u);
    EXPECT_FALSE(session().has_value());

    const auto signed_in = auth::exchange_sign_in(state);
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    EXPECT_EQ(signed_in->profile.email, "own@example.test");
    // Taken now: the same link again finds nothing in progress.
    EXPECT_EQ(auth::exchange_sign_in(state).error(), no_sign_in_message);
}

TEST_F(SignIn, OnlyTheLatestBeginCanComplete) {
    // The latest begin's link completes...
    (void)sign_in_at_service({"first@example.test", "First", ""});
    const std::string latest = sign_in_at_service({"latest@example.test", "Latest", ""});
    const auto signed_in = auth::exchange_sign_in(latest);
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    EXPECT_EQ(signed_in->profile.email, "latest@example.test");
    EXPECT_EQ(session()->profile->email, "latest@example.test");

    // ...and an earlier one's link does not.
    const std::string earlier = sign_in_at_service({"first@example.test", "First", ""});
    (void)sign_in_at_service({"latest@example.test", "Latest", ""});
    EXPECT_EQ(auth::exchange_sign_in(earlier).error(), mismatch_message);
    EXPECT_EQ(session()->profile->email, "latest@example.test");
}

struct ExchangeRefusal {
    int status;
    std::string body;
    std::string content_type;
    std::string message;
};

class SignInRefusal : public AccountTest, public ::testing::WithParamInterface<ExchangeRefusal> {};

TEST_P(SignInRefusal, MapsTheErrorCode) {
    const auto& c = GetParam();
    const std::string state = sign_in_at_service();
    service->fail_next(Endpoint::token_exchange, reply(c.status, c.body, c.content_type));
    EXPECT_EQ(auth::exchange_sign_in(state).error(), c.message);
    EXPECT_EQ(service->request_count(Endpoint::custom_token_sign_in), 0u);
    EXPECT_FALSE(session().has_value());
    EXPECT_EQ(stored_text(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SignInRefusal,
    ::testing::Values(ExchangeRefusal{410, R"({"error":"session_expired"})", "application/json",
                                      "That sign-in took too long. Please try again."},
                      ExchangeRefusal{404, R"({"error":"session_not_found"})", "application/json",
                                      "Sign-in session not found. Please try again."},
                      ExchangeRefusal{403, R"({"error":"workspace_unavailable"})", "application/json",
                                      "You no longer have access to that workspace. Sign in again and pick another."},
                      ExchangeRefusal{409, R"({"error":"session_already_consumed","detail":1})", "application/json",
                                      "That sign-in link was already used."},
                      ExchangeRefusal{400, R"({"error":"SESSION_EXPIRED"})", "application/json", failed_message},
                      ExchangeRefusal{400, R"({"error":" session_expired"})", "application/json", failed_message},
                      ExchangeRefusal{400, R"({"error":5})", "application/json", failed_message},
                      ExchangeRefusal{400, R"(["error"])", "application/json", failed_message},
                      ExchangeRefusal{400, "<html><body>Bad gateway</body></html>", "text/html", failed_message},
                      ExchangeRefusal{400, "", "application/json", failed_message},
                      ExchangeRefusal{500, R"({"message":"session_expired"})", "application/json", failed_message}));

TEST_F(SignIn, ServiceRefusesAReusedOrRevokedSession) {
    // The service's own codes: a second exchange of the same sign-in, and a revoked workspace.
    const auth::SignInChallenge c = auth::new_sign_in_challenge();
    auto put_pending = [&] {
        auto& slot = auth::pending_sign_in();
        std::lock_guard lock(slot.mutex);
        slot.pending = auth::PendingSignIn{c.code_verifier, c.state, support::clock::now()};
    };
    put_pending();
    ASSERT_TRUE(local_service::sign_in_in_browser(auth::sign_in_page_url(c.challenge, c.state)).has_value());
    ASSERT_TRUE(auth::exchange_sign_in(c.state).has_value());
    put_pending();
    EXPECT_EQ(auth::exchange_sign_in(c.state).error(), "That sign-in link was already used.");
    // Submitting the same sign-in's page again does not revive it.
    EXPECT_EQ(local_service::sign_in_in_browser(auth::sign_in_page_url(c.challenge, c.state)),
              std::unexpected(std::string("sign-in form answered 409")));
    put_pending();
    EXPECT_EQ(auth::exchange_sign_in(c.state).error(), "That sign-in link was already used.");

    const std::string state = sign_in_at_service({"a@example.test", "A", "ws-team"});
    service->revoke_workspace("ws-team");
    EXPECT_EQ(auth::exchange_sign_in(state).error(),
              "You no longer have access to that workspace. Sign in again and pick another.");
}

// What the identity service (and its emulator) refuses, the stand-in refuses too, so that the
// client's requests are checked against it.
TEST_F(SignIn, StandInIdentityServiceWantsJsonAndReturnSecureToken) {
    const std::string state = sign_in_at_service();
    ASSERT_TRUE(auth::exchange_sign_in(state).has_value());
    const std::string custom_token =
        support::json::Value::parse(service->requests(Endpoint::custom_token_sign_in)[0].body)["token"];
    auto client = support::HttpClient::create({});
    ASSERT_TRUE(client.has_value());
    auto sign_in = [&](std::string body, std::string type) {
        support::HttpRequest request =
            support::HttpRequest::post_json(auth::custom_token_sign_in_url(), std::move(body));
        for (auto& header : request.headers)
            if (header.name == "Content-Type") header.value = type;
        auto reply = (*client)->send(request);
        EXPECT_TRUE(reply.has_value());
        return reply ? *reply : support::HttpResponse{};
    };
    const std::string with_tokens = R"({"returnSecureToken":true,"token":")" + custom_token + "\"}";
    EXPECT_EQ(sign_in(with_tokens, "text/plain").status, 400);
    const auto without = sign_in(R"({"token":")" + custom_token + "\"}", "application/json");
    EXPECT_EQ(without.status, 200);
    EXPECT_FALSE(auth::read_firebase_sign_in_response(without.body).has_value()) << without.body;
    EXPECT_TRUE(auth::read_firebase_sign_in_response(sign_in(with_tokens, "application/json").body).has_value());
}

TEST_F(SignIn, SuccessReplyWithoutCustomTokenStopsBeforeTheIdentityService) {
    const std::string state = sign_in_at_service();
    service->fail_next(Endpoint::token_exchange, reply(200, R"({"profile":null})"));
    EXPECT_EQ(auth::exchange_sign_in(state).error(), "Unexpected sign-in response: error decoding response body");
    EXPECT_EQ(service->request_count(Endpoint::custom_token_sign_in), 0u);
}

TEST_F(SignIn, ExchangeReplyWithDuplicateKeyOrTrailingTextIsUndecodable) {
    for (const std::string body :
         {R"({"customToken":"t","customToken":"u"})", R"({"customToken":"t"} x)", R"({"customToken":1})", R"(["t"])"}) {
        const std::string state = sign_in_at_service();
        service->fail_next(Endpoint::token_exchange, reply(200, body));
        EXPECT_EQ(auth::exchange_sign_in(state).error(), "Unexpected sign-in response: error decoding response body")
            << body;
    }
}

TEST_F(SignIn, MinimalExchangeReplyGivesTheDefaultProfile) {
    for (const std::string body :
         {R"({"customToken":"t"})", R"({"customToken":"t","profile":null,"workspace":null,"extra":1})",
          R"(["t",null])"}) {
        support::reset_process_slots_for_tests();
        const std::string state = sign_in_at_service();
        service->fail_next(Endpoint::token_exchange, reply(200, body));
        service->fail_next(Endpoint::custom_token_sign_in,
                           reply(200, R"({"idToken":"id-1","refreshToken":"rt-1","expiresIn":"3600","kind":"x"})"));
        auto signed_in = auth::exchange_sign_in(state);
        ASSERT_TRUE(signed_in.has_value()) << body << ": " << signed_in.error();
        EXPECT_EQ(auth::serialize_profile(signed_in->profile).dump(),
                  R"({"uid":"","email":null,"displayName":null,"photoUrl":null})");
        const auto identity = service->requests(Endpoint::custom_token_sign_in);
        ASSERT_FALSE(identity.empty());
        EXPECT_EQ(identity.back().body, R"({"returnSecureToken":true,"token":"t"})");
        ASSERT_TRUE(session().has_value());
        EXPECT_EQ(session()->workspace, std::nullopt);
        EXPECT_EQ(session()->refresh_token, "rt-1");
    }
}

// A store that keeps its entries in this process's memory only, as the Secret Service's stand-in
// does when there is none.
class MemoryOnlyStore final : public os::CredentialStore {
  public:
    [[nodiscard]] bool persistent() const override { return false; }

  protected:
    std::expected<std::string, os::OsError> get_password_impl(std::string_view, std::string_view) override {
        if (!secret_) return std::unexpected(os::OsError::failure("none", os::OsError::Kind::gone));
        return *secret_;
    }
    std::expected<void, os::OsError> set_password_impl(std::string_view, std::string_view,
                                                       std::string_view password) override {
        secret_ = std::string(password);
        return {};
    }
    std::expected<void, os::OsError> delete_credential_impl(std::string_view, std::string_view) override {
        secret_.reset();
        return {};
    }

  private:
    std::optional<std::string> secret_;
};

// The sign-in succeeds with the session in memory, but says that the next start will not find it.
TEST_F(SignIn, AStoreThatCannotKeepTheSessionSignsInWithoutRemembering) {
    for (const bool memory_only : {false, true}) {
        SCOPED_TRACE(memory_only ? "store in memory only" : "store write fails");
        support::reset_process_slots_for_tests();
        if (memory_only) {
            auth::set_credential_store(std::make_shared<MemoryOnlyStore>());
        } else {
            auth::set_credential_store(vault);
            vault->fail_next(os::sim::SimCredentialStore::Operation::set_password, 1, "the keyring stayed locked");
        }
        const auto signed_in = auth::exchange_sign_in(sign_in_at_service({"kai@example.test", "Kai", ""}));
        ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
        EXPECT_FALSE(signed_in->remembered);
        ASSERT_TRUE(session().has_value());
        EXPECT_EQ(session()->profile->email, "kai@example.test");
    }
    EXPECT_EQ(stored_text(), std::nullopt);
}

// The earlier account's stored session must not outlive a sign-in the store could not keep: the
// next start would sign in as that account.
TEST_F(SignIn, ANewSignInThatCannotBeStoredLeavesNoEarlierAccountStored) {
    const auth::StoredSession earlier{"refresh-b", profile_of("uid-B"), std::nullopt};
    install_session({earlier.profile, std::nullopt, earlier.refresh_token, "id-b", support::clock::now() + 1h});
    seed_stored_text(auth::write_stored_session(earlier));
    vault->fail_next(os::sim::SimCredentialStore::Operation::set_password, 1, "the keyring stayed locked");

    const auto signed_in = auth::exchange_sign_in(sign_in_at_service({"new@example.test", "New", ""}));
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    EXPECT_FALSE(signed_in->remembered);
    EXPECT_EQ(session()->profile->email, "new@example.test");
    EXPECT_EQ(stored_text(), std::nullopt);

    // The next start: signed out, not uid-B.
    support::reset_process_slots_for_tests();
    auth::load_stored_session();
    EXPECT_FALSE(session().has_value());
}

TEST_F(SignIn, IdentityRefusalLeavesTheEarlierSession) {
    install_session({profile_of("old"), std::nullopt, "old-refresh", "old-id", support::clock::now() + 1h});
    seed_stored_text("earlier");
    for (const int status : {400, 401, 403, 500, 599}) {
        const std::string state = sign_in_at_service();
        service->fail_next(Endpoint::custom_token_sign_in,
                           reply(status, R"({"error":{"message":"INVALID_CUSTOM_TOKEN"}})"));
        EXPECT_EQ(auth::exchange_sign_in(state).error(), rejected_message) << status;
    }
    ASSERT_TRUE(session().has_value());
    EXPECT_EQ(session()->refresh_token, "old-refresh");
    EXPECT_EQ(stored_text(), "earlier");
}

TEST_F(SignIn, IdentityServiceRefusesAWrongKey) {
    env.set("QUORVANE_WEB_API_KEY", "AIzaWrongKeyWrongKeyWrongKeyWrongKey123");
    const std::string state = sign_in_at_service();
    EXPECT_EQ(auth::exchange_sign_in(state).error(), rejected_message);
}

TEST_F(SignIn, UnparsableIdentityReply) {
    for (const std::string body : {R"({"idToken":"i","refreshToken":"r"})",
                                   R"({"idToken":"i","refreshToken":"r","expiresIn":3600})", "not json", ""}) {
        const std::string state = sign_in_at_service();
        service->fail_next(Endpoint::custom_token_sign_in, reply(200, body));
        EXPECT_EQ(auth::exchange_sign_in(state).error(), "Unexpected sign-in response: error decoding response body")
            << body;
    }
    EXPECT_FALSE(session().has_value());
}

TEST_F(SignIn, ExpiresInThatIsNotANumberGivesAnHour) {
    ManualClock clock;
    const std::string state = sign_in_at_service();
    service->fail_next(Endpoint::custom_token_sign_in, reply(200, R"(["i","r","abc"])"));
    ASSERT_TRUE(auth::exchange_sign_in(state).has_value());
    EXPECT_EQ(session()->expiry, clock.now() + 3600s);
}

TEST_F(SignIn, UnreachableServicesNameTheTransportError) {
    {
        ScopedEnvironment local;
        const std::string state = sign_in_at_service();
        local.set("QUORVANE_WEB_BASE", "http://127.0.0.1:1");
        const auto error = auth::exchange_sign_in(state).error();
        EXPECT_THAT(error, StartsWith("Could not reach Quorvane: "));
        EXPECT_THAT(error, HasSubstr("127.0.0.1:1/api/desktop/token"));
    }
    {
        const std::string state = sign_in_at_service();
        Fault drop;
        drop.mode = Fault::Mode::drop_connection;
        // Twice: the client retries once on a fresh connection when a kept-alive one dies.
        service->fail_next(Endpoint::custom_token_sign_in, drop, 2);
        auto result = auth::exchange_sign_in(state);
        ASSERT_FALSE(result.has_value());
        const auto error = result.error();
        EXPECT_THAT(error, StartsWith("Could not reach Google sign-in: "));
        // The description never shows the key.
        EXPECT_THAT(error, ::testing::Not(HasSubstr(service->web_api_key())));
    }
    {
        const std::string state = sign_in_at_service();
        Fault cut;
        cut.mode = Fault::Mode::drop_after_headers;
        cut.status = 200;
        cut.body = R"({"customTo)";
        service->fail_next(Endpoint::token_exchange, cut);
        EXPECT_THAT(auth::exchange_sign_in(state).error(), StartsWith("Unexpected sign-in response: error reading"));
    }
    EXPECT_FALSE(session().has_value());
}

TEST_F(SignIn, ShortTimeLimitEndsAStalledExchange) {
    env.set("QUORVANE_HTTP_TIME_LIMIT_MS", "300");
    const std::string state = sign_in_at_service();
    Fault stall;
    stall.mode = Fault::Mode::delay_only;
    stall.delay = 3s;
    service->fail_next(Endpoint::token_exchange, stall);
    EXPECT_THAT(auth::exchange_sign_in(state).error(), StartsWith("Could not reach Quorvane: request timed out"));
}

TEST_F(SignIn, AnotherAccountReplacesSessionAndCredential) {
    ASSERT_TRUE(auth::exchange_sign_in(sign_in_at_service({"one@example.test", "One", "ws-local"})).has_value());
    const auto first = session();
    ASSERT_TRUE(auth::exchange_sign_in(sign_in_at_service({"two@example.test", "Two", ""})).has_value());
    const auto second = session();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->profile->uid, second->profile->uid);
    EXPECT_EQ(second->profile->email, "two@example.test");
    EXPECT_EQ(second->workspace, std::nullopt);
    auto stored = auth::read_stored_session(stored_text().value_or(""));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->profile.email, "two@example.test");
    EXPECT_EQ(stored->refresh_token, second->refresh_token);
}

TEST_F(SignIn, TwoTasksRaceForOnePendingSignIn) {
    const std::string state = sign_in_at_service();
    std::optional<std::expected<auth::SignedIn, std::string>> a, b;
    std::thread ta([&] { a = auth::exchange_sign_in(state); });
    std::thread tb([&] { b = auth::exchange_sign_in(state); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->has_value(), b->has_value());
    EXPECT_EQ((a->has_value() ? *b : *a).error(), no_sign_in_message);
}

TEST(SignInMessages, ErrorCodeTable) {
    EXPECT_EQ(auth::exchange_error_message("session_expired"), "That sign-in took too long. Please try again.");
    EXPECT_EQ(auth::exchange_error_message("session_expired "), failed_message);
    EXPECT_EQ(auth::exchange_error_message(""), failed_message);
}

}  // namespace
}  // namespace quorvane::test
