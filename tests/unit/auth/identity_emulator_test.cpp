// Sign-in, refresh and sign-out against the Firebase Auth emulator: an implementation of the
// identity services that is not ours. The local stand-in plays only the web service here and
// issues the custom tokens. scripts/test starts the emulator once for the run and names it in
// QUORVANE_TEST_AUTH_EMULATOR.
#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/sign_in.h"
#include "auth/token_refresh.h"
#include "support/base64.h"
#include "support/environment.h"
#include "support/json.h"
#include "unit/auth/account_fixture.h"

namespace quorvane::test {
namespace {

class IdentityEmulator : public AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        const auto origin = support::environment_setting("QUORVANE_TEST_AUTH_EMULATOR");
        if (!origin || origin->empty())
            GTEST_SKIP() << "QUORVANE_TEST_AUTH_EMULATOR is not set: scripts/test starts the Firebase Auth emulator";
        env.set("QUORVANE_IDENTITY_TOOLKIT_BASE", *origin + "/identitytoolkit.googleapis.com");
        env.set("QUORVANE_SECURE_TOKEN_BASE", *origin + "/securetoken.googleapis.com");
        // The emulator takes any key, but refuses a request without one.
        env.set("QUORVANE_WEB_API_KEY", "AIzaEmulatorKeyForQuorvaneDesktopTests0");
    }

    // Tests running at once share the emulator: each signs in as a user of its own.
    static local_service::BrowserUser fresh_user() {
        const std::string tag = std::to_string(std::random_device{}());
        return {"user-" + tag + "@example.test", "User " + tag, "ws-local"};
    }

    // The "user_id" claim of an unsigned emulator ID token.
    static std::string user_of(const std::string& id_token) {
        const auto first = id_token.find('.');
        const auto second = id_token.find('.', first + 1);
        if (first == std::string::npos || second == std::string::npos) return {};
        const auto payload = support::base64::decode_url_safe(id_token.substr(first + 1, second - first - 1));
        if (!payload) return {};
        const auto claims = support::json::Value::parse(payload->begin(), payload->end(), nullptr, false);
        return claims.is_object() && claims.contains("user_id") && claims["user_id"].is_string()
                   ? claims["user_id"].get<std::string>()
                   : std::string();
    }

    void forget_id_token() {
        auto& slot = auth::account_slot();
        std::lock_guard lock(slot.mutex);
        slot.session->id_token.reset();
        slot.session->expiry.reset();
    }
};

TEST_F(IdentityEmulator, SignInRefreshAndSignOut) {
    const auto user = fresh_user();
    const auto signed_in_as = auth::exchange_sign_in(sign_in_at_service(user));
    ASSERT_TRUE(signed_in_as.has_value()) << signed_in_as.error();
    const auto* profile = &signed_in_as->profile;
    EXPECT_EQ(profile->email, user.email);

    const auto signed_in = session();
    ASSERT_TRUE(signed_in && signed_in->id_token && signed_in->refresh_token && signed_in->expiry);
    EXPECT_EQ(user_of(*signed_in->id_token), profile->uid);
    // The emulator's refresh tokens end in "=" padding, which the form body must encode.
    EXPECT_TRUE(signed_in->refresh_token->ends_with("="));
    EXPECT_EQ(auth::read_stored_session(*stored_text())->refresh_token, signed_in->refresh_token);

    // As after a restart: no ID token, so the next call refreshes.
    forget_id_token();
    const auto refreshed = auth::fresh_id_token();
    ASSERT_TRUE(refreshed.has_value());
    EXPECT_EQ(user_of(*refreshed), profile->uid);
    const auto after = session();
    EXPECT_EQ(after->id_token, refreshed);
    EXPECT_EQ(after->refresh_token, signed_in->refresh_token);  // the service does not hand out new ones
    EXPECT_EQ(auth::read_stored_session(*stored_text())->refresh_token, after->refresh_token);
    EXPECT_EQ(auth::fresh_id_token(), refreshed);  // cached now

    auth::sign_out();
    EXPECT_FALSE(session().has_value());
    EXPECT_EQ(stored_text(), std::nullopt);
    EXPECT_EQ(auth::fresh_id_token(), std::nullopt);
}

TEST_F(IdentityEmulator, ConcurrentRefreshesEachGetAToken) {
    ASSERT_TRUE(auth::exchange_sign_in(sign_in_at_service(fresh_user())).has_value());
    forget_id_token();
    constexpr std::size_t callers = 4;
    std::vector<std::optional<std::string>> tokens(callers);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < callers; ++i)
        threads.emplace_back([&tokens, i] { tokens[i] = auth::fresh_id_token(); });
    for (auto& t : threads) t.join();
    for (const auto& token : tokens) EXPECT_TRUE(token.has_value());
    EXPECT_TRUE(session()->id_token.has_value());
}

TEST_F(IdentityEmulator, ARefreshTokenItDoesNotKnowGivesNoneAndKeepsTheSession) {
    ASSERT_TRUE(auth::exchange_sign_in(sign_in_at_service(fresh_user())).has_value());
    {
        auto& slot = auth::account_slot();
        std::lock_guard lock(slot.mutex);
        slot.session->refresh_token = "not-a-token-of-the-emulator";
        slot.session->id_token.reset();
    }
    EXPECT_EQ(auth::fresh_id_token(), std::nullopt);
    EXPECT_TRUE(session().has_value());
}

TEST_F(IdentityEmulator, ACustomTokenItRefusesIsReportedToTheUser) {
    const std::string state = sign_in_at_service(fresh_user());
    // A custom token for another audience: the emulator refuses it.
    local_service::Fault exchange;
    exchange.mode = local_service::Fault::Mode::reply;
    exchange.status = 200;
    exchange.body =
        R"({"customToken":"eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0.eyJ1aWQiOiJ1IiwiYXVkIjoieCJ9.","profile":null})";
    service->fail_next(local_service::Endpoint::token_exchange, exchange);
    EXPECT_EQ(auth::exchange_sign_in(state).error(), "Google rejected the sign-in token.");
    EXPECT_FALSE(session().has_value());
}

}  // namespace
}  // namespace quorvane::test
