#include "auth/token_refresh.h"

#include <atomic>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/sign_in.h"
#include "unit/auth/account_fixture.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;

using local_service::Endpoint;
using local_service::Fault;

Fault stall(std::chrono::milliseconds delay) {
    Fault f;
    f.mode = Fault::Mode::delay_only;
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
            auto& slot = auth::account_slot();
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
    EXPECT_EQ(service->request_count(Endpoint::token_refresh), 0u);
}

TEST_F(TokenRefresh, FirstCallRefreshesThenTheCachedTokenServesUntilTheMargin) {
    ManualClock clock;
    service->set_id_token_lifetime(3600s);
    start_from_stored_session();
    const std::string sent = current_refresh_token();

    const auto first = auth::fresh_id_token();
    ASSERT_TRUE(first.has_value());
    const auto refreshes = service->requests(Endpoint::token_refresh);
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(refreshes[0].query, "key=" + service->web_api_key());
    EXPECT_EQ(refreshes[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The form body carries the token's "+", "/" and "=" encoded; the service decoded it back.
    const std::string prefix = "grant_type=refresh_token&refresh_token=";
    ASSERT_EQ(refreshes[0].body.rfind(prefix, 0), 0u);
    EXPECT_EQ(refreshes[0].body.substr(prefix.size()).find_first_of("+/="), std::string::npos);

    // Session and credential store hold the new values; the refresh token is the one sent, as
    // the identity service does not hand out new ones.
    const auto s = session();
    EXPECT_EQ(s->id_token, first);
    EXPECT_EQ(s->expiry, clock.now() + 3600s);
    EXPECT_EQ(s->refresh_token, sent);
    EXPECT_TRUE(service->refresh_token_valid(sent));
    EXPECT_EQ(auth::read_stored_session(*stored_text())->refresh_token, *s->refresh_token);

    clock.advance(3600s - 121s);
    EXPECT_EQ(auth::fresh_id_token(), first);
    EXPECT_EQ(service->request_count(Endpoint::token_refresh), 1u);

    clock.advance(1s);  // exactly 120 s left: expiring
    const auto second = auth::fresh_id_token();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second, first);
    EXPECT_EQ(service->request_count(Endpoint::token_refresh), 2u);
}

TEST_F(TokenRefresh, NoRefreshTokenGivesNoneEvenWithACachedToken) {
    install_session({profile_of("u"), std::nullopt, std::nullopt, "cached", support::clock::now() + 1h});
    EXPECT_EQ(auth::fresh_id_token(), std::nullopt);
}

TEST_F(TokenRefresh, FailuresLeaveTheOldTokenAndTheStore) {
    ManualClock clock;
    start_from_stored_session();
    {
        auto& slot = auth::account_slot();
        std::lock_guard lock(slot.mutex);
        slot.session->id_token = "old-id";
        slot.session->expiry = clock.now() + 60s;  // within the margin
    }
    const auto before_store = stored_text();
    const std::string refresh = current_refresh_token();
    Fault drop;
    drop.mode = Fault::Mode::drop_connection;
    const std::string valid_reply = R"({"id_token":"i","refresh_token":"r","expires_in":"3600"})";
    for (const Fault& f : {reply(401, R"({"error":"x"})"), reply(500, ""), reply(400, R"({"error":{"code":400}})"),
                           reply(400, valid_reply), reply(599, valid_reply),
                           reply(200, R"({"refresh_token":"r","expires_in":"3600"})"), reply(200, "not json"),
                           reply(200, R"({"id_token":"i","refresh_token":"r","expires_in":"1"} trailing)"), drop}) {
        service->fail_next(Endpoint::token_refresh, f);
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
        auto& slot = auth::account_slot();
        std::lock_guard lock(slot.mutex);
        slot.session->refresh_token = "revoked";
    }
    EXPECT_EQ(auth::fresh_id_token(), std::nullopt);
    EXPECT_TRUE(session().has_value());
}

// A refusal of the refresh token means the session is refused; every other failure is the token
// service out of reach, worth asking again.
TEST_F(TokenRefresh, SaysWhetherNoTokenMeansSignedOutRefusedOrTryAgain) {
    using auth::NoIdToken;
    EXPECT_EQ(auth::get_id_token(), std::unexpected(NoIdToken::signed_out));
    start_from_stored_session();
    Fault drop;
    drop.mode = Fault::Mode::drop_connection;
    const std::vector<std::pair<Fault, NoIdToken>> cases = {
        {reply(400, R"({"error":{"message":"TOKEN_EXPIRED"}})"), NoIdToken::refused},
        {reply(401, "{}"), NoIdToken::refused},
        {reply(403, "{}"), NoIdToken::refused},
        {reply(408, "{}"), NoIdToken::unavailable},
        {reply(429, "{}"), NoIdToken::unavailable},
        {reply(500, ""), NoIdToken::unavailable},
        {reply(503, "down"), NoIdToken::unavailable},
        {reply(200, "<html>captive portal</html>", "text/html"), NoIdToken::unavailable},
        {drop, NoIdToken::unavailable},
    };
    for (const auto& [fault, why] : cases) {
        service->fail_next(Endpoint::token_refresh, fault);
        EXPECT_EQ(auth::get_id_token(), std::unexpected(why)) << fault.status << " " << fault.body;
        EXPECT_TRUE(session().has_value()) << "a failed refresh never signs out";
    }
    EXPECT_TRUE(auth::get_id_token().has_value());
}

TEST_F(TokenRefresh, ATokenTheServiceRefusedIsReplacedOnceThoughItHasTimeLeft) {
    ManualClock clock;
    start_from_stored_session();
    const auto refused = auth::get_id_token();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(auth::get_id_token(), refused) << "cached";
    ASSERT_EQ(service->request_count(Endpoint::token_refresh), 1u);

    const auto fresh = auth::get_id_token_replacing(*refused);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_NE(fresh, refused);
    EXPECT_EQ(session()->id_token, *fresh);
    EXPECT_EQ(service->request_count(Endpoint::token_refresh), 2u);
    // Other uploads refused with the same token get the one already fetched.
    EXPECT_EQ(auth::get_id_token_replacing(*refused), fresh);
    EXPECT_EQ(service->request_count(Endpoint::token_refresh), 2u);
}

TEST_F(TokenRefresh, OnlyStatusesFrom400To599AreFailures) {
    ManualClock clock;
    start_from_stored_session();
    const std::string refresh = current_refresh_token();
    for (const int status : {203, 399, 600}) {
        SCOPED_TRACE(status);
        const std::string id = "id-" + std::to_string(status);
        service->fail_next(Endpoint::token_refresh, reply(status, R"({"id_token":")" + id + R"(","refresh_token":")" +
                                                                      refresh + R"(","expires_in":"60"})"));
        EXPECT_EQ(auth::fresh_id_token(), id);
        EXPECT_EQ(session()->id_token, id);
    }
}

TEST_F(TokenRefresh, ARedirectIsNotFollowed) {
    start_from_stored_session();
    // The redirect leads to the token endpoint itself, which would answer with a token.
    Fault moved = reply(307, "");
    moved.headers = {{"Location", service->secure_token_base() + "/v1/token?key=" + service->web_api_key()}};
    service->fail_next(Endpoint::token_refresh, moved);
    EXPECT_EQ(auth::fresh_id_token(), std::nullopt);
    EXPECT_EQ(service->request_count(Endpoint::token_refresh), 1u);
    EXPECT_EQ(session()->id_token, std::nullopt);
}

TEST_F(TokenRefresh, ALostReplyDoesNotEndTheSession) {
    start_from_stored_session();
    // The service answered, but the reply never arrived.
    Fault lost;
    lost.mode = Fault::Mode::drop_after_headers;
    lost.status = 200;
    lost.body = R"({"id_token":"lost")";
    service->fail_next(Endpoint::token_refresh, lost);
    EXPECT_EQ(auth::fresh_id_token(), std::nullopt);
    EXPECT_TRUE(auth::fresh_id_token().has_value());
}

TEST_F(TokenRefresh, TimeLimitEndsAStalledRefresh) {
    env.set("QUORVANE_HTTP_TIME_LIMIT_MS", "300");
    start_from_stored_session();
    service->fail_next(Endpoint::token_refresh, stall(3s));
    EXPECT_EQ(auth::fresh_id_token(), std::nullopt);
    EXPECT_TRUE(session().has_value());
}

TEST_F(TokenRefresh, SignOutDuringARefreshKeepsTheEntryDeleted) {
    start_from_stored_session();
    service->fail_next(Endpoint::token_refresh, stall(800ms));
    std::optional<std::string> result = "unset";
    std::thread refresher([&] { result = auth::fresh_id_token(); });
    ASSERT_TRUE(eventually([&] { return service->request_count(Endpoint::token_refresh) == 1; }));
    auth::sign_out();
    refresher.join();
    EXPECT_EQ(result, std::nullopt);
    EXPECT_FALSE(session().has_value());
    EXPECT_EQ(stored_text(), std::nullopt);
}

TEST_F(TokenRefresh, ARefreshThatEndsAfterANewSignInLeavesTheNewSession) {
    start_from_stored_session();
    const std::string old_refresh = current_refresh_token();
    service->fail_next(Endpoint::token_refresh, stall(800ms));
    std::optional<std::string> result = "unset";
    std::thread refresher([&] { result = auth::fresh_id_token(); });
    ASSERT_TRUE(eventually([&] { return service->request_count(Endpoint::token_refresh) == 1; }));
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

// The refusal of the earlier session's refresh token says nothing of the session that replaced it.
TEST_F(TokenRefresh, ARefusalThatEndsAfterANewSignInIsNoRefusalOfTheNewSession) {
    start_from_stored_session();
    Fault refusal = reply(400, R"({"error":{"message":"TOKEN_EXPIRED"}})");
    refusal.delay = 800ms;
    service->fail_next(Endpoint::token_refresh, refusal);
    std::optional<auth::IdTokenResult> result;
    std::thread refresher([&] { result = auth::get_id_token(); });
    ASSERT_TRUE(eventually([&] { return service->request_count(Endpoint::token_refresh) == 1; }));
    ASSERT_TRUE(auth::exchange_sign_in(sign_in_at_service({"new@example.test", "New", ""})).has_value());
    refresher.join();
    EXPECT_EQ(result, std::unexpected(auth::NoIdToken::unavailable));
    EXPECT_TRUE(auth::get_id_token().has_value()) << "the new session's token";
}

// Every caller that finds the token expiring sends its own refresh; each gets its reply's token,
// whether the replies carry new refresh tokens or the one sent, and the last reply stays.
class RefreshConcurrency : public TokenRefresh, public ::testing::WithParamInterface<bool> {};

TEST_P(RefreshConcurrency, EveryConcurrentCallerGetsItsToken) {
    service->set_new_refresh_token_per_refresh(GetParam());
    start_from_stored_session();
    constexpr std::size_t callers = 4;
    // All of them are in flight before the first reply goes out.
    service->hold(Endpoint::token_refresh);
    std::vector<std::optional<std::string>> tokens(callers);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < callers; ++i)
        threads.emplace_back([&tokens, i] { tokens[i] = auth::fresh_id_token(); });
    ASSERT_TRUE(eventually([&] { return service->request_count(Endpoint::token_refresh) == callers; }));
    service->release(Endpoint::token_refresh);
    for (auto& t : threads) t.join();

    std::set<std::string> distinct;
    for (const auto& token : tokens) {
        ASSERT_TRUE(token.has_value());
        distinct.insert(*token);
    }
    EXPECT_EQ(distinct.size(), callers);
    const auto s = session();
    EXPECT_TRUE(distinct.contains(*s->id_token));
    // The store holds the session's refresh token, and the service takes it.
    EXPECT_EQ(auth::read_stored_session(*stored_text())->refresh_token, *s->refresh_token);
    EXPECT_TRUE(service->refresh_token_valid(*s->refresh_token));
}

INSTANTIATE_TEST_SUITE_P(Replies, RefreshConcurrency, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NewRefreshTokens" : "SameRefreshToken"; });

// A refresh of the old session whose reply is handled between the sign-in's store write and its
// slot swap must not leave the old account in the store.
class HookedStore final : public os::CredentialStore {
  public:
    explicit HookedStore(std::shared_ptr<os::CredentialStore> inner) : inner_(std::move(inner)) {}
    // Called after each write, with the text written.
    std::function<void(std::string_view)> after_set;

  protected:
    std::expected<std::string, os::OsError> get_password_impl(std::string_view service,
                                                              std::string_view user) override {
        return inner_->get_password(service, user);
    }
    std::expected<void, os::OsError> set_password_impl(std::string_view service, std::string_view user,
                                                       std::string_view password) override {
        auto written = inner_->set_password(service, user, password);
        if (after_set) after_set(password);
        return written;
    }
    std::expected<void, os::OsError> delete_credential_impl(std::string_view service, std::string_view user) override {
        return inner_->delete_credential(service, user);
    }

  private:
    std::shared_ptr<os::CredentialStore> inner_;
};

TEST_F(TokenRefresh, ARefreshEndingWhileASignInStoresLeavesTheNewAccountStored) {
    start_from_stored_session();
    auto store = std::make_shared<HookedStore>(vault);
    auth::set_credential_store(store);

    service->hold(Endpoint::token_refresh);
    std::promise<std::optional<std::string>> refreshed;
    auto result = refreshed.get_future();
    std::thread refresher([&] { refreshed.set_value(auth::fresh_id_token()); });
    ASSERT_TRUE(eventually([&] { return service->request_count(Endpoint::token_refresh) == 1; }));

    // Once the new sign-in has written the store, the old session's refresh gets its reply and
    // is given the time to finish before the sign-in goes on to install its session.
    std::atomic<bool> armed{true};
    bool refresh_finished_first = false;
    store->after_set = [&](std::string_view text) {
        if (text.find("new@example.test") == std::string_view::npos || !armed.exchange(false)) return;
        service->release(Endpoint::token_refresh);
        refresh_finished_first = result.wait_for(500ms) == std::future_status::ready;
    };
    ASSERT_TRUE(auth::exchange_sign_in(sign_in_at_service({"new@example.test", "New", ""})).has_value());
    refresher.join();

    EXPECT_FALSE(refresh_finished_first);  // it waited for the sign-in to install its session
    EXPECT_EQ(result.get(), std::nullopt);
    EXPECT_EQ(session()->profile->email, "new@example.test");
    const auto stored = auth::read_stored_session(*stored_text());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->profile.email, "new@example.test");
    EXPECT_EQ(stored->refresh_token, session()->refresh_token);
}

TEST(TokenRefreshConcurrency, ConcurrentCallersAllGetATokenOrNone) {
    // Many upload tasks asking at once while the token is cached never see a torn session.
    auth::AuthSession s{profile_of("u"), std::nullopt, "r", "cached", support::clock::now() + 1h};
    {
        auto& slot = auth::account_slot();
        std::lock_guard lock(slot.mutex);
        slot.replace(s);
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
    support::reset_process_slots_for_tests();
}

}  // namespace
}  // namespace quorvane::test
