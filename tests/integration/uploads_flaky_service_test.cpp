// Whole captures in this process (the program's set-up and commands on the headless shell and the
// simulated desktop) against a local service that fails: at random, through an outage, or by
// refusing one ID token. Every step the user clicked ends up in the saved guide. The program clock
// is a manual one that a helper moves on in steps of a second, so that the uploads' delays of up
// to 30 s and the save's 180 s cost no real time.
//
// The input listener starts once per process, as in the program, so each case runs in a process
// of its own (as ctest runs them).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include <unistd.h>

#include "auth/account.h"
#include "commands/dispatcher.h"
#include "kit/headless_app.h"
#include "kit/manual_clock.h"
#include "kit/temp_dir.h"
#include "kit/wait.h"
#include "lib/setup_app_state.h"
#include "local_service.h"
#include "os/sim/sim_automation.h"
#include "os/sim/sim_credential_store.h"
#include "os/sim/sim_desktop.h"
#include "os/sim/sim_display_affinity.h"
#include "os/sim/sim_display_config.h"
#include "os/sim/sim_input_hook.h"
#include "os/sim/sim_screen_capture.h"
#include "os/sim/sim_window_list.h"
#include "session/save_flow.h"
#include "session/upload_spool.h"
#include "shell/headless/headless_shell.h"
#include "unit/auth/account_fixture.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;
using local_service::Endpoint;
using local_service::Fault;
using local_service::LocalService;
using Json = support::json::Value;

Fault unavailable() {
    Fault fault;
    fault.status = 503;
    fault.body = R"({"error":"unavailable"})";
    return fault;
}

Fault dropped() {
    Fault fault;
    fault.mode = Fault::Mode::drop_connection;
    return fault;
}

// The service does its part (stores the image, creates the guide) and the reply is lost.
Fault reply_lost() {
    Fault fault;
    fault.mode = Fault::Mode::lose_reply;
    return fault;
}

// The ID token the program holds now.
std::string current_id_token() {
    auto& slot = auth::account_slot();
    std::lock_guard lock(slot.mutex);
    return slot.session && slot.session->id_token ? *slot.session->id_token : std::string();
}

// Moves the program clock on by a second every few milliseconds of real time while it lives.
class ClockMover {
  public:
    explicit ClockMover(ManualClock& clock)
        : thread_([&clock, this] {
              while (!stop_) {
                  clock.advance(1s);
                  std::this_thread::sleep_for(2ms);
              }
          }) {}
    ~ClockMover() {
        stop_ = true;
        thread_.join();
    }
    ClockMover(const ClockMover&) = delete;
    ClockMover& operator=(const ClockMover&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct FaultPattern {
    std::string name;
    int clicks = 0;
    // Before click `n` (and, with n == clicks, after the last one): what the service starts or
    // stops doing.
    std::function<void(LocalService&, int n)> service_at;
    // The first save finds no step uploaded and keeps the capture; `recover` then ends the
    // trouble before the second save.
    bool first_save_keeps_the_capture = false;
    std::function<void(LocalService&)> recover = [](LocalService&) {};
};
void PrintTo(const FaultPattern& p, std::ostream* out) { *out << p.name; }

class FlakyProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = LocalService::start();
        ASSERT_TRUE(started.has_value()) << started.error();
        service = std::move(*started);
        // Tokens the program refreshes every 10 s, so that outages meet the token service too.
        service->set_id_token_lifetime(130s);
        env.set("QUORVANE_WEB_BASE", service->web_base());
        env.set("QUORVANE_API_BASE", service->api_base());
        env.set("QUORVANE_IDENTITY_TOOLKIT_BASE", service->identity_toolkit_base());
        env.set("QUORVANE_SECURE_TOKEN_BASE", service->secure_token_base());
        env.set("QUORVANE_WEB_API_KEY", service->web_api_key());
        // The settings and the spool in folders of the test's own.
        env.set("TMPDIR", temp.path().string());
        env.set("XDG_CONFIG_HOME", (temp.path() / "config").string());

        auto facilities = std::make_shared<os::Facilities>();
        facilities->credential_store = std::make_shared<os::sim::SimCredentialStore>();
        facilities->screen_capture = std::make_shared<os::sim::SimScreenCapture>(desktop);
        facilities->display_config = std::make_shared<os::sim::SimDisplayConfig>(desktop);
        facilities->display_affinity = std::make_shared<os::sim::SimDisplayAffinity>(desktop);
        facilities->input_hook = std::make_shared<os::sim::SimInputHook>(desktop);
        facilities->window_list = std::make_shared<os::sim::SimWindowList>(desktop);
        facilities->automation = std::make_shared<os::sim::SimAutomation>();
        app.emplace([facilities](shell::Builder& builder) {
            builder.deep_link()
                .opener()
                .setup([facilities](const shell::AppHandle& handle) { lib::setup_app_state(handle, facilities); })
                .invoke_handler(commands::invoke_handler_shim);
        });
        ASSERT_TRUE(app->wait_until_ready());
        app->record_events({"app:signed-in", "app:error"});
        auto opened = app->open_page("main");
        ASSERT_TRUE(opened.has_value()) << opened.error();
        page.emplace(std::move(*opened));
        sign_in();
    }

    // The user's road: the browser sign-in, back through the deep link.
    void sign_in() {
        ASSERT_EQ(page->invoke("begin_browser_sign_in"), Reply(Json(nullptr)));
        const auto urls = shell::headless::backend_of(app->app())->opened_urls();
        ASSERT_FALSE(urls.empty());
        auto link = local_service::sign_in_in_browser(urls.back());
        ASSERT_TRUE(link.has_value()) << link.error();
        (void)app->app().emit("deep-link://new-url", Json::array({*link}));
        ASSERT_TRUE(eventually([&] { return !app->events().empty(); }));
        ASSERT_EQ(app->take_events().at(0).name, "app:signed-in");
    }

    Json snapshot() {
        auto state = page->invoke("snapshot");
        EXPECT_TRUE(state.has_value());
        return state.value_or(Json());
    }

    // A left click at the point, through the input hook.
    void click(double x, double y) {
        ASSERT_EQ(desktop->feed_input({{os::MouseMove{x, y}, std::nullopt},
                                       {os::ButtonPress{os::MouseButton::left}, std::nullopt},
                                       {os::ButtonRelease{os::MouseButton::left}, std::nullopt}}),
                  3u);
    }

    // The ID token the program holds as good as expired: its next use refreshes it.
    void expire_cached_id_token() {
        auto& slot = auth::account_slot();
        std::lock_guard lock(slot.mutex);
        slot.session->expiry = clock.now();
    }

    // Lets the program's time pass until every upload has ended. The clock runs far faster than
    // real time, so a save's 180 s would pass before a loaded machine has sent what it could.
    bool uploads_end() {
        ClockMover mover(clock);
        return eventually([&] { return snapshot().at("pendingUploads") == 0; }, 60s);
    }

    // A capture of the whole display, once its countdown has run out.
    void start_capture() {
        ASSERT_EQ(page->invoke("start_full_screen"), Reply(Json(nullptr)));
        ClockMover mover(clock);
        ASSERT_TRUE(eventually([&] { return app->exists("border") && !app->exists("countdown"); }));
    }

    // Click `n` of the capture (each 15 px below the last), once it is a step. All of them left of
    // main's place in the middle of the screen: the sign-in's end brings main forward, and at
    // times that came after the capture had minimized it, so a click there was the program's own.
    void click_step(int n) {
        clock.advance(2s);  // no debounce, and time for the uploads' delays to pass
        click(100.0 + 16 * (n % 40), 200.0 + 15 * n);
        ASSERT_TRUE(eventually([&] { return snapshot().at("stepCount") == n + 1; })) << "click " << n;
    }

    Reply save(std::string_view title) {
        ClockMover mover(clock);
        const auto call = page->send("save_guide", {{"title", title}, {"isPublic", false}, {"teamAccess", 10}});
        return page->wait_reply(call, 120s);
    }

    ManualClock clock;
    TempDir temp;
    ScopedEnvironment env;
    std::unique_ptr<LocalService> service;
    std::shared_ptr<os::sim::SimDesktop> desktop = std::make_shared<os::sim::SimDesktop>();
    std::optional<HeadlessApp> app;
    std::optional<PageClient> page;
};

class FlakyService : public FlakyProgram, public ::testing::WithParamInterface<FaultPattern> {};

TEST_P(FlakyService, EveryClickedStepIsInTheSavedGuide) {
    const FaultPattern& pattern = GetParam();
    // The countdown runs out (its window then gives way to the border) and clicks count.
    ASSERT_NO_FATAL_FAILURE(start_capture());
    for (int n = 0; n < pattern.clicks; ++n) {
        pattern.service_at(*service, n);
        ASSERT_NO_FATAL_FAILURE(click_step(n));
    }
    pattern.service_at(*service, pattern.clicks);
    ASSERT_EQ(page->invoke("request_save"), Reply(Json(nullptr)));
    ASSERT_EQ(snapshot().at("phase"), "pendingSave");

    if (pattern.first_save_keeps_the_capture) {
        EXPECT_EQ(save("First try"), Reply(std::unexpected(Json(session::no_screenshots_message))));
        const Json state = snapshot();
        EXPECT_EQ(state.at("phase"), "pendingSave");
        EXPECT_EQ(state.at("stepCount"), pattern.clicks);
        EXPECT_EQ(app->take_events(), (std::vector<SentEvent>{{"app:error", session::no_screenshots_message}}));
        EXPECT_TRUE(service->guides().empty());
        pattern.recover(*service);
    }

    ASSERT_TRUE(uploads_end());
    const Reply url = save("Through the trouble");
    ASSERT_TRUE(url.has_value()) << url.error().dump();
    EXPECT_EQ(snapshot().at("phase"), "idle");
    const auto guides = service->guides();
    ASSERT_EQ(guides.size(), 1u);
    const Json body = Json::parse(guides[0].body);
    ASSERT_EQ(body.at("actions").size(), static_cast<std::size_t>(pattern.clicks));
    std::set<std::string> ids;
    for (const auto& action : body.at("actions")) {
        ids.insert(action.at("id").get<std::string>());
        EXPECT_TRUE(service->image_bytes(action.at("image")).has_value());
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(pattern.clicks));
    // In step order: each click was 15 px below the last.
    for (std::size_t i = 1; i < body.at("actions").size(); ++i)
        EXPECT_LT(body.at("actions")[i - 1].at("y"), body.at("actions")[i].at("y"));
    EXPECT_TRUE(app->take_events().empty()) << "a complete guide is a plain success";
    // Nothing of the capture is left in the program's temporary folder.
    const auto spool =
        temp.path() / (std::string(session::upload_spool_folder_name) + "-" + std::to_string(::geteuid()));
    EXPECT_TRUE(!std::filesystem::exists(spool) || std::filesystem::is_empty(spool));
}

// The identity service refuses the session's refresh token in the middle of a capture (its
// password was changed, the account disabled): no later step can be uploaded and no guide created.
// The save says to sign in again, never to check the network; a capture of which nothing was
// uploaded, and nothing ever can be, ends.
struct RefusedSession {
    std::string name;
    int uploaded_before = 0;  // steps uploaded before the refusal
    int clicks = 0;
    std::string phase_after;
    std::vector<SentEvent> events;
};
void PrintTo(const RefusedSession& c, std::ostream* out) { *out << c.name; }

class RefusedSessionMidCapture : public FlakyProgram, public ::testing::WithParamInterface<RefusedSession> {};

TEST_P(RefusedSessionMidCapture, IsToldAsARefusedSession) {
    const RefusedSession& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_capture());
    for (int n = 0; n < c.clicks; ++n) {
        if (n == c.uploaded_before) {
            ASSERT_TRUE(uploads_end());
            Fault refusal;
            refusal.status = 400;
            refusal.body = R"({"error":{"code":400,"message":"TOKEN_EXPIRED","status":"INVALID_ARGUMENT"}})";
            service->refuse(Endpoint::token_refresh, refusal);
            expire_cached_id_token();
        }
        ASSERT_NO_FATAL_FAILURE(click_step(n));
    }
    ASSERT_EQ(page->invoke("request_save"), Reply(Json(nullptr)));
    ASSERT_TRUE(uploads_end());
    EXPECT_EQ(service->image_count(), static_cast<std::size_t>(c.uploaded_before));

    EXPECT_EQ(save("Refused"), Reply(std::unexpected(Json(session::session_rejected_message))));
    const Json state = snapshot();
    EXPECT_EQ(state.at("phase"), c.phase_after);
    EXPECT_EQ(state.at("stepCount"), c.phase_after == "idle" ? 0 : c.clicks);
    EXPECT_EQ(app->take_events(), c.events);
    EXPECT_TRUE(service->guides().empty());
}

// The service created the guide, and its reply was lost on the way: the program cannot tell that
// from a request that never arrived and keeps the capture. Saving again (under another title, too)
// is the same guide, with every step, not a second one.
class GuideReplyLost : public FlakyProgram {};

TEST_F(GuideReplyLost, SavingAgainGivesOneGuideWithEveryStep) {
    ASSERT_NO_FATAL_FAILURE(start_capture());
    for (int n = 0; n < 3; ++n) ASSERT_NO_FATAL_FAILURE(click_step(n));
    ASSERT_EQ(page->invoke("request_save"), Reply(Json(nullptr)));
    ASSERT_TRUE(uploads_end());
    // Twice: the HTTP client sends a request again by itself once when a connection it reused
    // closes without a reply.
    service->fail_next(Endpoint::create_guide, reply_lost(), 2);

    EXPECT_EQ(save("First title"), Reply(std::unexpected(Json(session::guide_service_unreachable_message))));
    EXPECT_EQ(snapshot().at("phase"), "pendingSave");
    EXPECT_EQ(service->request_count(Endpoint::create_guide), 2u);
    ASSERT_EQ(service->guides().size(), 1u);

    const Reply url = save("Second title");
    ASSERT_TRUE(url.has_value()) << url.error().dump();
    const auto guides = service->guides();
    ASSERT_EQ(guides.size(), 1u);
    EXPECT_EQ(*url, Json(guides[0].url));
    EXPECT_EQ(guides[0].title, "Second title");
    EXPECT_EQ(Json::parse(guides[0].body).at("actions").size(), 3u);
    EXPECT_EQ(snapshot().at("phase"), "idle");
}

// The user signs out while recording: the steps after it are not uploaded, and with none uploaded
// the save says why and what to do, not to check the network; nothing could ever save the capture,
// so it ends.
TEST_F(FlakyProgram, ASignOutDuringTheCaptureIsToldAsSuch) {
    ASSERT_NO_FATAL_FAILURE(start_capture());
    ASSERT_EQ(page->invoke("sign_out"), Reply(Json(nullptr)));
    for (int n = 0; n < 2; ++n) ASSERT_NO_FATAL_FAILURE(click_step(n));
    ASSERT_EQ(page->invoke("request_save"), Reply(Json(nullptr)));
    ASSERT_TRUE(uploads_end());
    (void)app->take_events();

    EXPECT_EQ(save("Signed out"), Reply(std::unexpected(Json(session::signed_out_during_capture_message))));
    const Json state = snapshot();
    EXPECT_EQ(state.at("phase"), "idle");
    EXPECT_EQ(state.at("stepCount"), 0);
    EXPECT_EQ(app->take_events(), (std::vector<SentEvent>{{"app:error", session::signed_out_during_capture_message}}));
    EXPECT_EQ(service->image_count(), 0u);
    EXPECT_TRUE(service->guides().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSessionMidCapture,
    ::testing::Values(RefusedSession{.name = "before_any_upload",
                                     .clicks = 3,
                                     .phase_after = "idle",
                                     .events = {{"app:error", session::session_rejected_message}}},
                      // The steps uploaded before stay with the capture, which the user can still discard.
                      RefusedSession{.name = "after_two_uploads",
                                     .uploaded_before = 2,
                                     .clicks = 4,
                                     .phase_after = "pendingSave",
                                     .events = {}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Patterns, FlakyService,
    ::testing::Values(FaultPattern{.name = "thirty_percent_of_uploads_fail",
                                   .clicks = 40,
                                   .service_at =
                                       [](LocalService& s, int n) {
                                           if (n == 0) s.fail_at_random(Endpoint::upload_image, 0.3, 7, unavailable());
                                       }},
                      FaultPattern{.name = "outage_of_uploads_and_tokens",
                                   .clicks = 12,
                                   .service_at =
                                       [](LocalService& s, int n) {
                                           if (n == 3) {
                                               s.refuse(Endpoint::upload_image, dropped());
                                               s.refuse(Endpoint::token_refresh, unavailable());
                                           }
                                           if (n == 10) {
                                               s.stop_refusing(Endpoint::upload_image);
                                               s.stop_refusing(Endpoint::token_refresh);
                                           }
                                       }},
                      FaultPattern{.name = "one_id_token_refused",
                                   .clicks = 10,
                                   .service_at =
                                       [](LocalService& s, int n) {
                                           if (n == 4) s.revoke_id_token(current_id_token());
                                       }},
                      // The retry of a stored upload is stored again; the step is in the guide once.
                      FaultPattern{.name = "upload_replies_lost_after_storing",
                                   .clicks = 8,
                                   .service_at =
                                       [](LocalService& s, int n) {
                                           if (n == 2) s.fail_next(Endpoint::upload_image, reply_lost(), 3);
                                       }},
                      FaultPattern{.name = "nothing_uploaded_before_the_first_save",
                                   .clicks = 8,
                                   .service_at =
                                       [](LocalService& s, int n) {
                                           if (n == 0) s.refuse(Endpoint::upload_image, unavailable());
                                       },
                                   .first_save_keeps_the_capture = true,
                                   .recover = [](LocalService& s) { s.stop_refusing(Endpoint::upload_image); }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane::test
