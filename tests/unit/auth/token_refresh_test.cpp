#include "auth/token_refresh.h"

#include <thread>

#include <gtest/gtest.h>

#include "auth/sign_in.h"
#include "unit/auth/account_fixture.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;

using local_service::Endpoint;
using local_service::Fault;

Fault reply(int status, std::string body) {
    Fault f;
    f.status = status;
    f.body = std::move(body);
    return f;
}

Fault stall(std::chrono::milliseconds delay) {
    Fault f;
    f.mode = Fault::Mode::DelayOnly;
    f.delay = delay;
    return f;
}

class TokenRefresh : public AccountTest {
protected:
    // Signed in as after a start-up: a stored session, no ID token yet.
    void start_from_stored_session() {
        ASSERT_TRUE(auth::exchange_sign_in(sign_in_at_service()).has_value());
        const auto s = session();
        {
            auto& slot = auth::session_slot();
            std::lock_guard lock(slot.mutex);
            slot.session->id_token.reset();
            slot.session->expiry.reset();
        }
        service->clear_requests();
        (void)s;
    }
    std::string current_refresh_token() { return session()->refresh_token.value_or(""); }
};

TEST_F(TokenRefresh, SignedOutGivesNoneAndSendsNothing) {
    EXPECT_EQ(auth::fresh_id_token(), std::nullopt);
    EXPECT_EQ(service->request_count(Endpoint::TokenRefresh), 0u);
}

TEST_F(TokenRefresh, FirstCallRefreshesThenTheCachedTokenServesUntilTheMargin) {
    ManualClock clock;
    service->set_id_token_lifetime(3600s);
    start_from_stored_session();
    const std::string sent = current_refresh_token();

    const auto first = auth::fresh_id_token();
    ASSERT_TRUE(first.has_value());
    const auto refreshes = service->requests(Endpoint::TokenRefresh);
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(refreshes[0].query, "key=" + service->web_api_key());
    EXPECT_EQ(refreshes[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The form body carries the token's "+", "/" and "=" encoded; the service decoded it back.
    const std::string prefix = "grant_type=refresh_token&refresh_token=";
    ASSERT_EQ(refreshes[0].body.rfind(prefix, 0), 0u);
    EXPECT_EQ(refreshes[0].body.substr(prefix.size()).find_first_of("+/="), std::string::npos);
    EXPECT_FALSE(service->refresh_token_valid(sent));  // rotated

    // Session and credential store hold the new values.
    const auto s = session();
    EXPECT_EQ(s->id_token, first);
    EXPECT_EQ(s->expiry, clock.now() + 3600s);
    EXPECT_TRUE(service->refresh_token_valid(*s->refresh_token));
    EXPECT_EQ(auth::read_stored_session(*stored_text())->refresh_token, *s->refresh_token);

    clock.advance(3600s - 121s);
    EXPECT_EQ(auth::fresh_id_token(), first);
    EXPECT_EQ(service->request_count(Endpoint::TokenRefresh), 1u);

    clock.advance(1s);  // exactly 120 s left: expiring
    const auto second = auth::fresh_id_token();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second, first);
    EXPECT_EQ(service->request_count(Endpoint::TokenRefresh), 2u);
}

TEST_F(TokenRefresh, NoRefreshTokenGivesNoneEvenWithACachedToken) {
    install_session({profile_of("u"), std::nullopt, std::nullopt, "cached", auth::now() + 1h});
    EXPECT_EQ(auth::fresh_id_token(), std::nullopt);
}

TEST_F(TokenRefresh, FailuresLeaveTheOldTokenAndTheStore) {
    ManualClock clock;
    start_from_stored_session();
    {
        auto& slot = auth::session_slot();
        std::lock_guard lock(slot.mutex);
        slot.session->id_token = "old-id";
        slot.session->expiry = clock.now() + 60s;  // within the margin
    }
    const auto before_store = stored_text();
    const std::string refresh = current_refresh_token();
    Fault drop;
    drop.mode = Fault::Mode::DropConnection;
    for (const Fault& f : {reply(401, R"({"error":"x"})"), reply(500, ""), reply(400, R"({"error":{"code":400}})"),
                           reply(200, R"({"refresh_token":"r","expires_in":"3600"})"), reply(200, "not json"),
                           reply(200, R"({"id_token":"i","refresh_token":"r","expires_in":"1"} trailing)"), drop}) {
        service->fail_next(Endpoint::TokenRefresh, f);
        EXPECT_EQ(auth::fresh_id_token(), std::nullopt) << f.status << " " << f.body;
        const auto s = session();
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->id_token, "old-id");
        EXPECT_EQ(s->expiry, clock.now() + 60s);
        EXPECT_EQ(s->refresh_token, refresh);
        EXPECT_EQ(stored_text(), before_store);
    }
    // A refresh token the service no longer knows.
    {
        auto& slot = auth::session_slot();
        std::lock_guard lock(slot.mutex);
        slot.session->refresh_token = "revoked";
    }
    EXPECT_EQ(auth::fresh_id_token(), std::nullopt);
    EXPECT_TRUE(session().has_value());
}

TEST_F(TokenRefresh, TimeLimitEndsAStalledRefresh) {
    env.set("QUORVANE_HTTP_TIME_LIMIT_MS", "300");
    start_from_stored_session();
    service->fail_next(Endpoint::TokenRefresh, stall(3s));
    EXPECT_EQ(auth::fresh_id_token(), std::nullopt);
    EXPECT_TRUE(session().has_value());
}

TEST_F(TokenRefresh, SignOutDuringARefreshKeepsTheEntryDeleted) {
    start_from_stored_session();
    service->fail_next(Endpoint::TokenRefresh, stall(800ms));
    std::optional<std::string> result = "unset";
    std::thread refresher([&] { result = auth::fresh_id_token(); });
    ASSERT_TRUE(test_wait_for([&] { return service->request_count(Endpoint::TokenRefresh) == 1; }));
    auth::sign_out();
    refresher.join();
    EXPECT_EQ(result, std::nullopt);
    EXPECT_FALSE(session().has_value());
    EXPECT_EQ(stored_text(), std::nullopt);
}

TEST_F(TokenRefresh, ARefreshThatEndsAfterANewSignInLeavesTheNewSession) {
    start_from_stored_session();
    const std::string old_refresh = current_refresh_token();
    service->fail_next(Endpoint::TokenRefresh, stall(800ms));
    std::optional<std::string> result = "unset";
    std::thread refresher([&] { result = auth::fresh_id_token(); });
    ASSERT_TRUE(test_wait_for([&] { return service->request_count(Endpoint::TokenRefresh) == 1; }));
    // Meanwhile the user signs in again, as another account.
    ASSERT_TRUE(auth::exchange_sign_in(sign_in_at_service({"new@example.test", "New", ""})).has_value());
    const auto fresh = session();
    refresher.join();
    EXPECT_EQ(result, std::nullopt);
    const auto after = session();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->profile->email, "new@example.test");
    EXPECT_EQ(after->refresh_token, fresh->refresh_token);
    EXPECT_EQ(after->id_token, fresh->id_token);
    EXPECT_NE(after->refresh_token, old_refresh);
    const auto stored = auth::read_stored_session(*stored_text());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->profile.email, "new@example.test");
    EXPECT_EQ(stored->refresh_token, fresh->refresh_token);
}

TEST(TokenRefreshConcurrency, ConcurrentCallersAllGetATokenOrNone) {
    // Many upload tasks asking at once while the token is cached never see a torn session.
    auth::AuthSession s{profile_of("u"), std::nullopt, "r", "cached", auth::now() + 1h};
    {
        auto& slot = auth::session_slot();
        std::lock_guard lock(slot.mutex);
        slot.session = s;
    }
    std::vector<std::thread> threads;
    std::atomic<int> cached{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 200; ++j)
                if (auth::fresh_id_token() == "cached") ++cached;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(cached.load(), 1600);
    reset_account_slots();
}

}  // namespace
}  // namespace quorvane::test
