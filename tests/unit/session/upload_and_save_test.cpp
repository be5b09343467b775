// The step uploads and the save flow against the local stand-in service, with the service failing
// on demand and a program clock the test moves for the upload's retry delay and the save's 180 s
// limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "api/api_client.h"
#include "auth/sign_in.h"
#include "kit/headless_app.h"
#include "kit/log_capture.h"
#include "kit/manual_clock.h"
#include "kit/png_decode.h"
#include "kit/temp_dir.h"
#include "os/sim/sim_desktop.h"
#include "os/sim/sim_display_config.h"
#include "os/sim/sim_screen_capture.h"
#include "os/sim/sim_window_list.h"
#include "screenshot/displays.h"
#include "session/save_flow.h"
#include "session/step_upload.h"
#include "shell/headless/headless_shell.h"
#include "support/bytes.h"
#include "support/http.h"
#include "unit/auth/account_fixture.h"
#include "unit/support/panic_capture.h"

namespace quorvane::session {
namespace {

using namespace std::chrono_literals;
using local_service::Endpoint;
using local_service::Fault;
using support::log::Level;
using test::HeadlessApp;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// One id ties everything together: the recorder's fields, the uploads' guideId, the spool's folder
// name and the id of the created guide all use it.
constexpr std::string_view upload_session = "0b6f3c2e-5d4a-4f1b-8c9d-7e6a5b4c3d2e";

// An answer for the service to give in place of its own. A status of 200 is useful too: with an
// unusable body it stands for a success the client must not accept.
Fault reply(int status, std::string body, std::string type = "application/json") {
    Fault fault;
    fault.status = status;
    fault.body = std::move(body);
    fault.content_type = std::move(type);
    return fault;
}

// A small screenshot whose pixels are easy to tell apart.
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> pixels;
    // Rows come first, four bytes per pixel in RGBA order: pixel (3, 2) is 120, 120, 7, 255.
    // Swapped axes or channels would change the bytes. The casts lose nothing up to x = 6 and y =
    // 4, where both products are 240.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            pixels.insert(pixels.end(), {static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 60), 7, 255});
    return pixels;
}
// The result is dereferenced unchecked, which holds because the pattern has exactly the 4 * 3 * 4
// = 48 bytes the size calls for.
os::RgbaImage screenshot_image() { return std::move(*os::RgbaImage::from_pixels(4, 3, pattern(4, 3))); }

// Signed-in account, recorder, simulated desktop and manual clock in one fixture. A test first
// puts the recorder in a state with start_capture or stop_with, then runs upload or save, and
// reads the outcome from fields(), the service's recorded requests and the shell's events. Work
// that has to wait runs on a second thread while the test thread moves the clock.
class UploadAndSave : public test::AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        // Uploads and saves need an ID token, so the sign-in comes before anything else; tests of
        // the signed-out case undo it themselves.
        ASSERT_TRUE(auth::exchange_sign_in(sign_in_at_service()).has_value());
        // Just these four events are recorded, so the tests' exact event lists hold whatever else
        // the shell may send.
        shell.record_events({"app:state", "app:uploads", "app:error", "app:guide-created"});
        recorder = Recorder::create(shell.app());
        os->screen_capture = std::make_shared<os::sim::SimScreenCapture>(desktop);
        os->display_config = std::make_shared<os::sim::SimDisplayConfig>(desktop);
        os->window_list = std::make_shared<os::sim::SimWindowList>(desktop);
        // The display list is read through the facilities, so they have to be in place by now. The
        // id is what makes the region targets resolvable.
        display_id = screenshot::list_displays(*os).at(0).id;
    }

    // A recording capture of a region with `steps` steps, all uploads still running.
    void start_capture(std::size_t steps, Rect area = {100, 80, 1280, 720}) {
        // Everything is set under one lock, so no other thread can see a capture with steps but
        // without their result slots.
        recorder->with_lock([&](RecorderFields& fields) {
            // The reset has to come first: the loop below appends, and some tests start several
            // captures on the same recorder.
            fields.reset(clock.now());
            fields.phase = RecorderPhase::recording;
            fields.session_id = std::string(upload_session);
            fields.target = RegionTarget{display_id, area};
            for (std::size_t i = 0; i < steps; ++i) {
                fields.steps.push_back(StepEntry{"Click here", i});
                // Steps and result slots grow together, so the result of step i belongs in slot i.
                // An empty slot means not uploaded, whether still running or failed.
                fields.upload_results.emplace_back();
            }
            // Tells running from failed: it goes down by one for each result recorded, with or
            // without an image, and a save waits for it to reach zero.
            fields.pending_uploads = steps;
        });
    }
    // Writes the field directly instead of going through a recorder operation, so a test can put a
    // capture into whichever phase it needs.
    void set_phase(RecorderPhase phase) {
        recorder->with_lock([phase](RecorderFields& fields) { fields.phase = phase; });
    }
    // Returns a copy made under the lock. It does not follow later changes, so take a new one
    // after each action.
    RecorderFields fields() const {
        return recorder->with_lock([](const RecorderFields& f) { return f; });
    }

    // The id, the description and x depend on the index, so mixed-up steps are noticed: step 2 is
    // "step-2" at x = 12.5.
    StepUpload step(std::uint64_t index) {
        return StepUpload{std::string(upload_session),
                          index,
                          fmt::format("step-{}", index),
                          fmt::format("Click on \"{}\"", index),
                          10.5 + index,
                          20.25,
                          screenshot_image(),
                          {}};
    }
    // Runs on the calling thread and returns when the upload has ended. An upload that meets a
    // retry delay would block here for good, as nobody moves the clock; use upload_in_background
    // for those.
    void upload(std::uint64_t index = 0) {
        upload_step_task(recorder, step(index), screenshot::encode_screenshot_task, spool);
    }
    // Keep the returned future: the destructor of a future from std::async waits for its thread,
    // so dropping it would make the call synchronous again.
    std::future<void> upload_in_background(std::uint64_t index = 0) {
        return std::async(std::launch::async, [this, index] { upload(index); });
    }
    // Waits until an upload sleeps until `delay` from now, then moves the clock past it.
    void let_retry_after(support::clock::Duration delay) {
        // The wait has to come before the advance. If the clock moved first, the upload would
        // count its delay from the new time and sleep past the moment the test meant. A failed
        // ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(clock.wait_for_sleeper(clock.now() + delay)) << "no upload waits for " << delay.count();
        clock.advance(delay);
    }
    // The cached ID token as good as expired: the next upload refreshes it.
    void expire_cached_token() {
        auto& slot = auth::account_slot();
        std::lock_guard lock(slot.mutex);
        // The expiry is compared with the same manual clock, so setting it to the present is
        // enough without moving the time.
        slot.session->expiry = clock.now();
    }

    // A screenshot the service stores for this user, for result slots the service accepts.
    std::string stored_image() {
        // Needs a signed-in session, so tests that sign out do so after they have stored their
        // images.
        const std::string token = *session()->id_token;
        // The eight bytes of the PNG signature and some filler: enough for the service to store,
        // though no picture could be decoded from it.
        auto png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
        // This is an upload_image request like any other. It would use up a fault armed for that
        // endpoint, so tests call stop_with before fail_next.
        auto url = api::ImageUpload(upload_session, "seed", support::as_bytes(png)).send(token);
        EXPECT_TRUE(url.has_value());
        return url.value_or("");
    }
    // A capture stopped for saving: the steps in `uploaded` hold finished uploads, those in
    // `running` are still uploading, the others failed.
    void stop_with(std::size_t steps, std::vector<std::size_t> uploaded, std::vector<std::size_t> running = {},
                   Rect area = {100, 80, 1280, 720}) {
        start_capture(steps, area);
        for (std::size_t i = 0; i < steps; ++i) {
            // Leaves the slot empty and the pending count as it is. A step named in both lists
            // counts as running.
            if (std::ranges::find(running, i) != running.end()) continue;
            // Without a value the recording below means a failed upload. With stop_with(3, {2, 0})
            // step 1 takes this path, and steps 0 and 2 get x = 0.0 and 3.0.
            std::optional<UploadedAction> action;
            if (std::ranges::find(uploaded, i) != uploaded.end())
                action = UploadedAction{fmt::format("step-{}", i), stored_image(), fmt::format("Click on \"{}\"", i),
                                        1.5 * static_cast<double>(i), 2.0};
            recorder->record_upload_result(upload_session, i, action, UploadSetback::none);
        }
        // Set after the results are in. The events sent so far are then thrown away, so a test
        // sees just what its own save causes.
        set_phase(RecorderPhase::pending_save);
        (void)shell.take_events();
    }

    // Runs the whole flow on the calling thread. With uploads still pending it blocks until they
    // report or the limit passes, so it suits captures whose uploads have ended or are about to.
    std::expected<std::string, std::string> save(std::string title = "How to save", bool is_public = false,
                                                 std::int64_t team_access = 0) {
        return save_guide_flow(*recorder, *os, title, is_public, team_access);
    }
    // Runs the flow on a thread of its own and waits until it has begun.
    std::future<std::expected<std::string, std::string>> save_in_background() {
        auto flow = std::async(std::launch::async, [this] { return save(); });
        // Waiting for the phase makes sure that what the test does next, such as a discard, falls
        // inside the flow and not before it. It is an EXPECT because an ASSERT cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(test::eventually([&] { return fields().phase == RecorderPhase::saving; }));
        return flow;
    }

    // The flow with its clock moved past the 180 s limit while it waits.
    std::expected<std::string, std::string> save_past_the_wait() {
        auto flow = std::async(std::launch::async, [this] { return save(); });
        // The clock is moved again and again because the flow may not have fixed its deadline when
        // the first step is made. Once it has, a single step of 181 s carries it past the limit,
        // and the notification makes it look at the clock. A flow with nothing to wait for simply
        // finishes.
        while (flow.wait_for(20ms) != std::future_status::ready) {
            clock.advance(181s);
            recorder->upload_notifier().notify_waiters();
        }
        return flow.get();
    }

    // Puts states and other events in one list, in the order sent: an "app:state" event is shown
    // by its phase, the others by their name. Taking the events empties the record, so a second
    // call shows later ones only.
    std::vector<std::string> phases_sent() {
        std::vector<std::string> phases;
        for (const auto& event : shell.take_events())
            phases.push_back(event.name == "app:state" ? event.payload.at("phase").get<std::string>() : event.name);
        return phases;
    }

    test::ManualClock clock;
    HeadlessApp shell{[](shell::Builder& builder) { builder.opener(); }};
    test::TempDir spool_dir;
    // The spool asks for the folder through this function. The folder is declared before it, so on
    // destruction the spool goes first.
    UploadSpool spool{[this] { return spool_dir.path(); }};
    std::shared_ptr<Recorder> recorder;
    // The three simulated facilities share this desktop, so a change to its monitors shows in the
    // display list and in the captures' scale.
    std::shared_ptr<os::sim::SimDesktop> desktop = std::make_shared<os::sim::SimDesktop>();
    std::shared_ptr<os::Facilities> os = std::make_shared<os::Facilities>();
    std::uint32_t display_id = 0;
};

// ---- The frame budget ----

TEST(FrameBudget, AFrameWaitsOnlyWhileItDoesNotFitBesideTheOthers) {
    FrameBudget budget(100);
    auto first = budget.acquire(60);
    auto second = budget.acquire(40);  // fits exactly
    EXPECT_EQ(budget.held(), 100u);
    // 60 + 40 + 10 would be 110, above the budget of 100, so this call has to block; it gets a
    // thread of its own for that reason.
    auto third = std::async(std::launch::async, [&] { return budget.acquire(10); });
    EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
    first.release();
    auto lease = third.get();
    // 40 from the second lease and 10 from the third.
    EXPECT_EQ(budget.held(), 50u);
    first.release();  // a second release gives nothing back twice
    EXPECT_EQ(budget.held(), 50u);
    {
        // The move hands the 10 over without counting them twice, and the end of the block gives
        // them back once.
        auto moved = std::move(lease);
        EXPECT_EQ(budget.held(), 50u);
    }
    EXPECT_EQ(budget.held(), 40u);
}

TEST(FrameBudget, AFrameLargerThanTheBudgetWaitsUntilNothingElseIsHeld) {
    FrameBudget budget(100);
    auto small = budget.acquire(1);
    // 250 can never fit into 100. Such a frame is let in when nothing is held, or it would wait
    // forever; until then even a single held byte keeps it out.
    auto large = std::async(std::launch::async, [&] { return budget.acquire(250); });
    EXPECT_EQ(large.wait_for(100ms), std::future_status::timeout);
    small.release();
    auto held = large.get();
    // The count may exceed the budget while an oversized frame is held alone.
    EXPECT_EQ(budget.held(), 250u);
}

// ---- Uploads ----

TEST_F(UploadAndSave, UploadFillsTheSlotWithTheStoredImage) {
    start_capture(1);
    test::LogCapture logs;
    upload();
    const RecorderFields f = fields();
    ASSERT_TRUE(f.upload_results[0].has_value());
    const UploadedAction& action = *f.upload_results[0];
    EXPECT_EQ(action.id, "step-0");
    EXPECT_EQ(action.description, "Click on \"0\"");
    EXPECT_EQ(action.x, 10.5);
    EXPECT_EQ(action.y, 20.25);
    EXPECT_EQ(f.pending_uploads, 0u);
    EXPECT_FALSE(f.auth_failed);
    // The slot holds the image's URL, so the bytes are fetched from the service by that URL to
    // show that it leads to this very screenshot.
    const auto stored = service->image_bytes(action.image);
    ASSERT_TRUE(stored.has_value());
    // Pixels are compared after decoding, not the PNG bytes, which depend on the encoder's
    // compression.
    const auto decoded = test::decode_png_rgba(*stored);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 4u);
    EXPECT_EQ(decoded->height, 3u);
    EXPECT_EQ(decoded->rgba, pattern(4, 3));
    // The upload names the capture and the step.
    const auto sent = service->requests(Endpoint::upload_image);
    ASSERT_EQ(sent.size(), 1u);
    const auto body = support::json::Value::parse(sent[0].body);
    EXPECT_EQ(body.at("guideId"), upload_session);
    EXPECT_EQ(body.at("actionId"), "step-0");
    EXPECT_THAT(logs.messages(Level::warn, log_target), IsEmpty());
    // One event, carrying the number of uploads still pending.
    EXPECT_THAT(shell.take_events(), ElementsAre(test::SentEvent{"app:uploads", 0}));
}

TEST(UploadRetryDelay, DoublesFromTwoSecondsUpToThirtySeconds) {
    // The delay for n failures is 2 s doubled n - 1 times, so the fifth would be 32 s and is cut
    // to 30 s. The huge count shows that the doubling does not overflow on an upload that keeps
    // failing.
    const std::vector<std::pair<unsigned, std::chrono::seconds>> cases = {
        {1, 2s}, {2, 4s}, {3, 8s}, {4, 16s}, {5, 30s}, {6, 30s}, {40, 30s}, {4000000000u, 30s}};
    for (const auto& [failures, delay] : cases) EXPECT_EQ(upload_retry_delay_after(failures), delay) << failures;
}

TEST_F(UploadAndSave, AFailedUploadIsTriedAgainWithGrowingDelaysTheSameRequestEachTime) {
    start_capture(1);
    test::LogCapture logs;
    service->fail_next(Endpoint::upload_image, reply(500, "first", "text/plain"));
    // A proxy's page that echoes the request's credential, longer than a log record holds.
    service->fail_next(
        Endpoint::upload_image,
        reply(503, "second Bearer eyJhbGciOiJub25lIn0.eyJ1aWQiOiJ1aWQtMSJ9 " + std::string(400, '.'), "text/plain"));
    // A success status is not enough: a reply whose url is not usable counts as a failure and is
    // tried again.
    service->fail_next(Endpoint::upload_image, reply(200, R"({"url":"x"})"));
    // With these three there are six failures in a row, and the seventh request reaches the
    // service's normal answer.
    service->fail_next(Endpoint::upload_image, reply(502, "", "text/plain"), 3);
    auto task = upload_in_background();
    // One delay per failure; the last two have reached the ceiling.
    for (auto delay : {2s, 4s, 8s, 16s, 30s, 30s}) {
        let_retry_after(delay);
        EXPECT_EQ(fields().pending_uploads, 1u) << "still pending while it is retried";
    }
    task.get();
    const RecorderFields f = fields();
    ASSERT_TRUE(f.upload_results[0].has_value());
    EXPECT_EQ(f.pending_uploads, 0u);
    const auto sent = service->requests(Endpoint::upload_image);
    ASSERT_EQ(sent.size(), 7u);
    for (const auto& request : sent) {
        // The request is built once and sent again unchanged. The token stays the same too, since
        // a server error says nothing against it.
        EXPECT_EQ(request.body, sent[0].body);
        EXPECT_EQ(request.header("Authorization"), sent[0].header("Authorization"));
    }
    // Only the second failure is told, once: masked and cut to what a record holds.
    const std::string told =
        "Request failed with status 503 Service Unavailable: second Bearer [redacted] " + std::string(400, '.');
    // Masking comes before cutting, so the cut cannot leave part of a token that the mask no
    // longer recognizes.
    EXPECT_THAT(logs.messages(Level::warn, log_target),
                ElementsAre("step upload failed: " + told.substr(0, support::max_logged_peer_text) + "\u2026"));
}

// One case of a token refused by the web service: how it is refused, how often, and whether the
// step gets through in the end.
struct RefusedToken {
    int status;
    int refusals;  // in a row
    bool uploaded;
};
// GoogleTest finds this by argument-dependent lookup and prints a failed case as "401 x2" instead
// of its raw bytes.
void PrintTo(const RefusedToken& c, std::ostream* out) { *out << c.status << " x" << c.refusals; }

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class RefusedTokens : public UploadAndSave, public ::testing::WithParamInterface<RefusedToken> {};

// A refused token may have been revoked or have expired early: one fresh token and one more try
// before the step counts as rejected.
TEST_P(RefusedTokens, GetOneFreshTokenAndOneMoreTry) {
    const RefusedToken& c = GetParam();
    start_capture(1);
    // Forgets the requests made by the sign-in, so the counts below begin at zero.
    service->clear_requests();
    // One refusal leaves the second try to the service's normal answer; two refuse the fresh token
    // as well.
    service->fail_next(Endpoint::upload_image, reply(c.status, "no plan"), c.refusals);
    upload();  // no delay waited: the clock never moves
    const RecorderFields f = fields();
    EXPECT_EQ(f.upload_results[0].has_value(), c.uploaded);
    // The session counts as refused just when the fresh token was turned down too. A first refusal
    // that the refresh cured leaves no mark.
    EXPECT_EQ(f.auth_failed, !c.uploaded);
    EXPECT_EQ(f.pending_uploads, 0u);
    const auto sent = service->requests(Endpoint::upload_image);
    // Two requests in all the cases: after a second refusal there is no third try.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(service->request_count(Endpoint::token_refresh), 1u);
    EXPECT_NE(sent[0].header("Authorization"), sent[1].header("Authorization"));
    // The fresh token is also kept in the session, so later requests start with it.
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + *session()->id_token);
}

// 403 is handled like 401, with a refresh and a second try.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedTokens,
                         ::testing::Values(RefusedToken{401, 1, true}, RefusedToken{401, 2, false},
                                           RefusedToken{403, 2, false}));

TEST_F(UploadAndSave, ATokenServiceOutOfReachIsWaitedOutNotTakenForSignedOut) {
    start_capture(1);
    expire_cached_token();
    Fault drop;
    drop.mode = Fault::Mode::drop_connection;
    // Four refreshes fail in three ways: unavailable, twice a dropped connection, and too many
    // requests. They use up the delays of 2, 4, 8 and 16 s, and the fifth refresh succeeds.
    service->fail_next(Endpoint::token_refresh, reply(503, "down"));
    service->fail_next(Endpoint::token_refresh, drop, 2);  // a refresh's client is its own: no resend
    service->fail_next(Endpoint::token_refresh, reply(429, "slow down"));
    auto task = upload_in_background();
    for (auto delay : {2s, 4s, 8s, 16s}) {
        let_retry_after(delay);
        // Without a valid token the image request is not even started.
        EXPECT_EQ(service->request_count(Endpoint::upload_image), 0u);
    }
    task.get();
    EXPECT_TRUE(fields().upload_results[0].has_value());
    EXPECT_EQ(service->request_count(Endpoint::upload_image), 1u);
}

// The session is over as surely as when the web service refuses its ID token.
TEST_F(UploadAndSave, ARefreshTokenTheServiceRefusesIsARefusedSession) {
    start_capture(1);
    expire_cached_token();
    // Unlike an outage this answer is final. The upload runs on the test's own thread with the
    // clock standing still, so a retry delay here would hang the test.
    service->fail_next(Endpoint::token_refresh, reply(400, R"({"error":{"message":"TOKEN_EXPIRED"}})"));
    upload();
    EXPECT_FALSE(fields().upload_results[0].has_value());
    EXPECT_TRUE(fields().auth_failed);
    EXPECT_EQ(fields().pending_uploads, 0u);
    // The expired token was not tried at the web service after the refresh had been refused.
    EXPECT_EQ(service->request_count(Endpoint::upload_image), 0u);
}

TEST_F(UploadAndSave, TheCallToTryAgainEndsTheDelayAndStartsTheScheduleAfresh) {
    start_capture(1);
    // Five failures lead to the 30 s delay, and the sixth meets the try that the wake-up causes.
    service->fail_next(Endpoint::upload_image, reply(500, "down"), 6);
    auto task = upload_in_background();
    for (auto delay : {2s, 4s, 8s, 16s}) let_retry_after(delay);
    // The upload must be asleep before it is woken, so that the signal ends this delay and no
    // earlier one.
    ASSERT_TRUE(clock.wait_for_sleeper(clock.now() + 30s));
    recorder->upload_retry_signal().wake();  // as the save does
    ASSERT_TRUE(clock.wait_for_sleeper(clock.now() + 2s)) << "tried at once, then 2 s later";
    EXPECT_EQ(service->request_count(Endpoint::upload_image), 6u);
    // Had the schedule gone on from where it was, the next delay would be 30 s and this step would
    // not end it.
    clock.advance(2s);
    task.get();
    EXPECT_TRUE(fields().upload_results[0].has_value());
}

TEST_F(UploadAndSave, ARequestBeyondTheMemoryBudgetWaitsInAFileThatGoesWithTheUpload) {
    start_capture(1);
    // With no bytes allowed in memory, even this small request has to go to a file. The spool is
    // local to the test, and the fixture's own stays unused.
    UploadSpool no_room([this] { return spool_dir.path(); }, {.in_memory = 0});
    service->fail_next(Endpoint::upload_image, reply(500, "down"));
    auto task = std::async(std::launch::async,
                           [&] { upload_step_task(recorder, step(0), screenshot::encode_screenshot_task, no_room); });
    // While the upload sleeps, its request has to be kept somewhere, so this is the moment to look
    // for the file.
    ASSERT_TRUE(clock.wait_for_sleeper(clock.now() + upload_retry_delay));
    // One folder per capture and one file per step, named after the session id and the step's id.
    const auto folder = spool_dir.path() / upload_session;
    ASSERT_TRUE(std::filesystem::exists(folder / "step-0.json"));
    EXPECT_EQ(no_room.bytes_in_memory(), 0u);
    clock.advance(upload_retry_delay);
    task.get();
    EXPECT_TRUE(fields().upload_results[0].has_value());
    const auto sent = service->requests(Endpoint::upload_image);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, sent[0].body) << "read back as it was";
    // The folder goes as well as the file, so ended captures leave nothing behind in the spool
    // directory.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(UploadAndSave, AnUploadWaitingToTryAgainStopsWhenTheCaptureIsDiscarded) {
    start_capture(1);
    service->fail_next(Endpoint::upload_image, reply(500, "down"));
    auto task = upload_in_background();
    // Makes sure the discard meets a sleeping upload and not one in the middle of a request.
    ASSERT_TRUE(clock.wait_for_sleeper(clock.now() + upload_retry_delay));
    recorder->discard();
    (void)shell.take_events();
    // The discard itself has to wake the upload. If it did not, the task would sleep until the
    // clock moved, which it never does here.
    EXPECT_EQ(task.wait_for(test::patience), std::future_status::ready) << "the clock never moved";
    EXPECT_EQ(service->request_count(Endpoint::upload_image), 1u);
    EXPECT_THAT(shell.take_events(), IsEmpty());
}

TEST_F(UploadAndSave, SignedOutUploadsNothing) {
    start_capture(1);
    // There is no session left to refresh, so the upload ends at once instead of waiting and
    // trying again.
    auth::sign_out();
    test::LogCapture logs;
    upload();
    EXPECT_FALSE(fields().upload_results[0].has_value());
    EXPECT_FALSE(fields().auth_failed);
    // Kept apart from auth_failed because a save explains the two with different messages.
    EXPECT_TRUE(fields().signed_out);
    EXPECT_EQ(fields().pending_uploads, 0u);
    EXPECT_EQ(service->request_count(Endpoint::upload_image), 0u);
    EXPECT_THAT(logs.messages(Level::warn, log_target), IsEmpty());
}

TEST_F(UploadAndSave, AnEncoderErrorIsLogged) {
    start_capture(1);
    test::LogCapture logs;
    StepUpload empty = step(0);
    empty.screenshot = os::RgbaImage();  // no pixels: the PNG encoder refuses it
    // Called without an encoder or a spool, so this also runs the default arguments.
    upload_step_task(recorder, std::move(empty));
    EXPECT_FALSE(fields().upload_results[0].has_value());
    // A failed step counts as ended too; otherwise a later save would wait for it until the limit.
    EXPECT_EQ(fields().pending_uploads, 0u);
    const auto warnings = logs.messages(Level::warn, log_target);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], ::testing::StartsWith("screenshot encode failed: "));
    EXPECT_EQ(service->request_count(Endpoint::upload_image), 0u);
}

TEST_F(UploadAndSave, AFailedEncodeTaskIsLoggedAndUploadsNothing) {
    start_capture(1);
    test::LogCapture logs;
    support::testing::PanicCapture panics;  // the task's panic is reported, not printed
    // Stands in for the encoder and starts a task that panics. The lambda inside names its result
    // type because it never returns a value to deduce it from.
    upload_step_task(recorder, step(0), [](os::RgbaImage) {
        return support::runtime::runtime().spawn_blocking(
            []() -> screenshot::EncodeResult { support::panic("encoder state lost"); });
    });
    const RecorderFields f = fields();
    EXPECT_FALSE(f.upload_results[0].has_value());
    EXPECT_FALSE(f.auth_failed);
    EXPECT_EQ(f.pending_uploads, 0u);
    // The panic stays inside the encode task: the upload receives it as an error, logs its message
    // and ends the step in the usual way.
    EXPECT_THAT(logs.messages(Level::warn, log_target),
                ElementsAre("encode task failed: task panicked with message \"encoder state lost\""));
    EXPECT_EQ(service->request_count(Endpoint::upload_image), 0u);
    EXPECT_EQ(panics.reports().size(), 1u);
}

TEST_F(UploadAndSave, AnUploadOfADiscardedCaptureChangesNothing) {
    start_capture(1);
    Fault slow;
    // The service answers normally after 300 ms, which leaves time to discard the capture while
    // the request is on its way.
    slow.mode = Fault::Mode::delay_only;
    slow.delay = 300ms;
    service->fail_next(Endpoint::upload_image, slow);
    auto task = std::async(std::launch::async, [this] { upload(); });
    // The discard must come after the request has arrived, or the upload might stop before sending
    // anything and the stored image would be missing.
    ASSERT_TRUE(test::eventually([&] { return service->request_count(Endpoint::upload_image) == 1; }));
    recorder->discard();
    (void)shell.take_events();
    task.get();
    EXPECT_EQ(service->image_count(), 1u);  // stored at the service, dropped here
    const RecorderFields f = fields();
    EXPECT_EQ(f.phase, RecorderPhase::idle);
    // The discard removed the slots, so a late result has to be dropped; writing it by its index
    // would reach past the end.
    EXPECT_TRUE(f.upload_results.empty());
    EXPECT_THAT(shell.take_events(), IsEmpty());
}

// ---- The create-guide request ----

TEST(CreateGuideRequestBody, KeysSortedNumbersExact) {
    CreateGuideRequest request;
    // The second x is not a number and has to come out as null, while the whole number 12.0 keeps
    // its decimal.
    request.actions = {{"a1", "http://i/1.png", "Click on \"Save\"", 12.0, 0.5},
                       {"a2", "http://i/2.png", "Click here", std::nan(""), 3.25}};
    request.app_version = "3.0.4";
    request.device_pixel_ratio = 2.0;
    request.id = "guide";
    request.permission = {true, 20};
    request.title = "Tit\"le";
    request.total_h = 720.0;
    // 2559 pixels at a ratio of 2 are 1279.5, and std::round takes a half away from zero, giving
    // 1280.
    request.total_w = std::round(2559.0 / 2.0);
    EXPECT_EQ(write_create_guide_request(request),
              R"({"actions":[{"description":"Click on \"Save\"","id":"a1","image":"http://i/1.png","x":12.0,"y":0.5},)"
              R"({"description":"Click here","id":"a2","image":"http://i/2.png","x":null,"y":3.25}],)"
              R"("appVersion":"3.0.4","devicePixelRatio":2.0,"id":"guide",)"
              R"("permission":{"level":"public","teamAccess":20},"title":"Tit\"le","totalH":720.0,"totalW":1280.0})");
    // The level is chosen by the flag alone. The team access is passed on as it is, a negative
    // number included.
    request.permission = {false, -5};
    // With no actions the key stays, with an empty list.
    request.actions.clear();
    request.device_pixel_ratio = std::numeric_limits<double>::infinity();
    EXPECT_EQ(write_create_guide_request(request),
              R"({"actions":[],"appVersion":"3.0.4","devicePixelRatio":null,"id":"guide",)"
              R"("permission":{"level":"private","teamAccess":-5},"title":"Tit\"le","totalH":720.0,"totalW":1280.0})");
}

TEST(StepActions, FilledSlotsInIndexOrder) {
    const UploadedAction a{"a", "ia", "da", 1, 2};
    const UploadedAction c{"c", "ic", "dc", 3, 4};
    // Gaps are closed, so c moves from slot 2 to position 1 while the order stays the same.
    EXPECT_EQ(build_step_actions({a, std::nullopt, c, std::nullopt}), (std::vector<UploadedAction>{a, c}));
    EXPECT_TRUE(build_step_actions({std::nullopt}).empty());
}

// ---- The save flow ----

TEST_F(UploadAndSave, SaveCreatesTheGuideEndsTheCaptureAndOpensIt) {
    // 192 dpi is twice the standard 96, which gives the devicePixelRatio of 2.0 in the request.
    desktop->set_monitors({[] {
        auto m = os::sim::SimDesktop::default_monitor();
        m.width = 2560;
        m.height = 1440;
        m.dpi = 192;
        return m;
    }()});
    // The monitors were replaced after SetUp had read the id, so it is read again before the
    // region uses it.
    display_id = screenshot::list_displays(*os).at(0).id;
    // The uploads are named out of order to show that the guide sorts by step. The region of 2559
    // by 1439 pixels halves to 1279.5 by 719.5, rounded to 1280 by 720.
    stop_with(3, {2, 0}, {}, {0, 0, 2559, 1439});
    // Read before the save, because a successful save ends the capture and its result slots are
    // gone afterwards.
    const auto images = recorder->with_lock([](const RecorderFields& f) {
        return std::vector{f.upload_results[0]->image, f.upload_results[2]->image};
    });

    auto url = save("Quarterly report", true, 20);
    ASSERT_TRUE(url.has_value()) << url.error();

    const auto guides = service->guides();
    ASSERT_EQ(guides.size(), 1u);
    EXPECT_EQ(guides[0].url, *url);
    // May be null; the request then says "unknown".
    const std::string* version = api::app_version();
    EXPECT_EQ(
        guides[0].body,
        fmt::format(R"({{"actions":[{{"description":"Click on \"0\"","id":"step-0","image":"{}","x":0.0,"y":2.0}},)"
                    R"({{"description":"Click on \"2\"","id":"step-2","image":"{}","x":3.0,"y":2.0}}],)"
                    R"("appVersion":"{}","devicePixelRatio":2.0,"id":"{}",)"
                    R"("permission":{{"level":"public","teamAccess":20}},"title":"Quarterly report",)"
                    R"("totalH":720.0,"totalW":1280.0}})",
                    images[0], images[1], version ? *version : "unknown", upload_session));
    const auto sent = service->requests(Endpoint::create_guide);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + *session()->id_token);

    EXPECT_EQ(fields().phase, RecorderPhase::idle);
    // Step 1's upload failed: the page hears that it is missing.
    EXPECT_THAT(phases_sent(), ElementsAre("saving", "idle", "app:guide-created", "app:error"));
    // The address opened is the one the service returned and the caller received.
    auto opened = shell::headless::backend_of(shell.app())->opened_urls();
    EXPECT_THAT(opened, ElementsAre(*url));
}

TEST_F(UploadAndSave, NothingToSaveOutsidePendingSave) {
    // Every phase but pending_save. That includes saving, so a second save cannot start while one
    // is running.
    for (auto phase : {RecorderPhase::idle, RecorderPhase::recording, RecorderPhase::paused, RecorderPhase::saving}) {
        start_capture(1);
        set_phase(phase);
        (void)shell.take_events();
        EXPECT_EQ(save().error(), nothing_to_save_message);
        // The refusal comes before the flow changes anything: the phase stays and no "saving" is
        // announced.
        EXPECT_EQ(fields().phase, phase);
        EXPECT_THAT(shell.take_events(), IsEmpty());
    }
}

TEST_F(UploadAndSave, SaveWaitsForTheLastUpload) {
    stop_with(2, {0}, {1});
    auto flow = save_in_background();
    // The clock stands still, so the wait can end only by this result, which brings the pending
    // count from 1 to 0.
    recorder->record_upload_result(upload_session, 1, UploadedAction{"step-1", stored_image(), "Click here", 0, 0},
                                   UploadSetback::none);
    auto url = flow.get();
    ASSERT_TRUE(url.has_value()) << url.error();
    const auto body = support::json::Value::parse(service->guides().at(0).body);
    EXPECT_EQ(body.at("actions").size(), 2u);
}

TEST_F(UploadAndSave, AnUploadUnfinishedAfter180SecondsIsLeftOut) {
    // The first step is the one that never finishes, so the guide has to begin with the second.
    stop_with(2, {1}, {0});
    auto flow = save_in_background();
    // The flow's clock moves on while the second upload never reports.
    while (flow.wait_for(20ms) != std::future_status::ready) {
        clock.advance(181s);
        recorder->upload_notifier().notify_waiters();
    }
    auto url = flow.get();
    ASSERT_TRUE(url.has_value()) << url.error();
    const auto body = support::json::Value::parse(service->guides().at(0).body);
    ASSERT_EQ(body.at("actions").size(), 1u);
    // The step keeps its own id although it is now the first action; the actions are not
    // renumbered.
    EXPECT_EQ(body.at("actions")[0].at("id"), "step-1");
}

// Nothing uploaded: the capture is kept for another "Save" while an upload might still succeed
// (or none ended for a reason that lasts); one the service refused, or whose uploads found no one
// signed in, is ended once every upload has ended, and the message says why.
TEST_F(UploadAndSave, NoUploadedStepKeepsTheCaptureUnlessNothingCouldEverBeSaved) {
    struct Case {
        // Why the upload of step 0 failed. Step 1, if it ends at all, fails without a particular
        // reason.
        UploadSetback setback;
        // Whether step 1 never reports, so that the save has to run into its limit.
        bool one_still_pending;
        std::string_view message;
        RecorderPhase after;
    };
    for (const Case& c : {
             Case{UploadSetback::none, true, no_screenshots_message, RecorderPhase::pending_save},
             Case{UploadSetback::none, false, no_screenshots_message, RecorderPhase::pending_save},
             Case{UploadSetback::session_refused, true, session_rejected_message, RecorderPhase::pending_save},
             Case{UploadSetback::session_refused, false, session_rejected_message, RecorderPhase::idle},
             Case{UploadSetback::signed_out, true, signed_out_during_capture_message, RecorderPhase::pending_save},
             Case{UploadSetback::signed_out, false, signed_out_during_capture_message, RecorderPhase::idle},
         }) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.setback) << c.one_still_pending);
        // Both steps start as running, so that the results recorded below decide how they end.
        stop_with(2, {}, {0, 1});
        recorder->record_upload_result(upload_session, 0, std::nullopt, c.setback);
        // Recorded after the setback of step 0 and with none of its own: the earlier reason must
        // not be overwritten, or the message would be the general one.
        if (!c.one_still_pending) recorder->record_upload_result(upload_session, 1, std::nullopt, UploadSetback::none);
        (void)shell.take_events();
        EXPECT_EQ(save_past_the_wait().error(), c.message);
        const RecorderFields f = fields();
        EXPECT_EQ(f.phase, c.after);
        // An ended capture has lost its steps; a kept one still has both for another save.
        EXPECT_EQ(f.steps.size(), c.after == RecorderPhase::idle ? 0u : 2u);
        EXPECT_THAT(phases_sent(),
                    ElementsAre("saving", c.after == RecorderPhase::idle ? "idle" : "pendingSave", "app:error"));
        // A guide without actions is not created, so the request is not sent at all.
        EXPECT_EQ(service->request_count(Endpoint::create_guide), 0u);
    }
}

TEST_F(UploadAndSave, ASecondSaveCollectsTheUploadsThatWentThroughMeanwhile) {
    stop_with(1, {}, {0});
    // The first save gives up at the limit and puts the capture back to pending_save, the phase
    // the second one needs.
    EXPECT_EQ(save_past_the_wait().error(), no_screenshots_message);
    // The upload outlived the first save, and its result still goes into the kept capture.
    recorder->record_upload_result(upload_session, 0, UploadedAction{"step-0", stored_image(), "Click here", 0, 0},
                                   UploadSetback::none);
    auto url = save();
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(support::json::Value::parse(service->guides().at(0).body).at("actions").size(), 1u);
}

TEST_F(UploadAndSave, AnUploadWaitingToTryAgainGoesAtOnceWhenTheSaveBegins) {
    stop_with(2, {0}, {1});
    // Five failures bring the upload to its 30 s delay, and the sixth try succeeds.
    service->fail_next(Endpoint::upload_image, reply(500, "down"), 5);
    auto task = upload_in_background(1);
    for (auto delay : {2s, 4s, 8s, 16s}) let_retry_after(delay);
    ASSERT_TRUE(clock.wait_for_sleeper(clock.now() + 30s));
    auto url = save();  // the clock stands still: the upload does not wait out its 30 s
    ASSERT_TRUE(url.has_value()) << url.error();
    task.get();
    EXPECT_EQ(support::json::Value::parse(service->guides().at(0).body).at("actions").size(), 2u);
    // The upload reports between "saving" and "idle", so the save did wait for it. No "app:error"
    // follows, since no step is missing.
    EXPECT_THAT(phases_sent(), ElementsAre("saving", "app:uploads", "idle", "app:guide-created"));
}

// A guide without every step is no plain success: the page is told how many were left out.
TEST_F(UploadAndSave, APartialGuideSaysHowManyStepsWereLeftOut) {
    struct Case {
        std::size_t steps;
        std::vector<std::size_t> uploaded;
        std::vector<std::size_t> running;
        std::string message;
    };
    // First three steps with one image, so 3 - 1 = 2 are missing because they failed. Then two
    // images and one upload that never ends, which counts as left out once the limit passes: 3 - 2
    // = 1.
    for (const Case& c : {Case{3, {1}, {}, "2 steps could not be uploaded and were left out."},
                          Case{3, {0, 2}, {1}, "1 step could not be uploaded and was left out."}}) {
        stop_with(c.steps, c.uploaded, c.running);
        auto url = save_past_the_wait();
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(fields().phase, RecorderPhase::idle);
        auto events = shell.take_events();
        ASSERT_FALSE(events.empty());
        // The notice comes after the guide's own event, so the page learns of the guide first and
        // then of what it lacks.
        EXPECT_EQ(events.back(), (test::SentEvent{"app:error", c.message}));
        EXPECT_EQ(events.at(events.size() - 2), (test::SentEvent{"app:guide-created", *url}));
    }
    EXPECT_EQ(steps_left_out_message(1), "1 step could not be uploaded and was left out.");
}

TEST_F(UploadAndSave, DiscardDuringTheWaitEndsTheFlow) {
    // The running step keeps the flow waiting, so that the discard has something to interrupt.
    stop_with(2, {0}, {1});
    auto flow = save_in_background();
    recorder->discard();
    (void)shell.take_events();
    // The clock was not moved, so it is the discard that ends the wait, and the caller is told so
    // rather than given a guide or a timeout.
    EXPECT_EQ(flow.get().error(), capture_discarded_message);
    EXPECT_EQ(fields().phase, RecorderPhase::idle);
    // The flow's own state may be sent after the discard: it is published outside the lock and
    // shows whichever phase is current by then ("saving" or already "idle"). Nothing else may
    // follow: no error, no guide.
    auto events = shell.take_events();
    std::erase_if(events, [](const test::SentEvent& e) {
        // Other events carry a plain number or text, so the phase is looked up just in objects.
        const std::string phase = e.payload.is_object() ? e.payload.value("phase", "") : "";
        return e.name == "app:state" && (phase == "saving" || phase == "idle");
    });
    EXPECT_THAT(events, IsEmpty());
    EXPECT_EQ(service->request_count(Endpoint::create_guide), 0u);
}

// One way for a save to fail after its uploads went well, with what the user is told.
struct CreateFailure {
    // Becomes the end of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    std::string label;
    std::optional<Fault> fault;  // none: signed out before saving
    std::string message;
    // Where the fault is: the create-guide call, or the token refresh before it.
    Endpoint endpoint = Endpoint::create_guide;
    // What the log tells beside the user's sentence.
    std::string logged = {};
};
void PrintTo(const CreateFailure& c, std::ostream* out) { *out << c.label; }

class SaveFailures : public UploadAndSave, public ::testing::WithParamInterface<CreateFailure> {};

TEST_P(SaveFailures, TakeTheCaptureBackToPendingSave) {
    const CreateFailure& c = GetParam();
    stop_with(1, {0});
    if (c.fault) {
        // Twice: the HTTP client sends once more itself when a reused connection drops unanswered,
        // and a refused token gets one more try with a fresh one.
        if (c.endpoint == Endpoint::token_refresh) expire_cached_token();
        service->fail_next(c.endpoint, *c.fault, 2);
    } else {
        // Done after stop_with, which needs a token to store its image.
        auth::sign_out();
    }
    test::LogCapture logs;
    const auto result = save();
    ASSERT_FALSE(result.has_value());
    // The text is the flow's return value. The caller shows the failure from that, which is why no
    // error event is expected below.
    EXPECT_EQ(result.error(), c.message);
    if (!c.logged.empty()) {
        // Just the beginning is compared, because the rest comes from the HTTP or JSON layer and
        // may vary.
        EXPECT_THAT(logs.messages(Level::warn, log_target), Contains(StartsWith(c.logged)));
    }
    const RecorderFields f = fields();
    EXPECT_EQ(f.phase, RecorderPhase::pending_save);
    // The finished upload and the session id survive, so another save can send the same guide
    // without uploading again.
    EXPECT_TRUE(f.upload_results[0].has_value());
    EXPECT_EQ(f.session_id, std::string(upload_session));
    EXPECT_THAT(phases_sent(), ElementsAre("saving", "pendingSave"));  // no "app:error"
    EXPECT_THAT(shell::headless::backend_of(shell.app())->opened_urls(), IsEmpty());
}

// The connection is closed without an answer, so the client gets a transport error and no status
// to judge by.
Fault dropped() {
    Fault fault;
    fault.mode = Fault::Mode::drop_connection;
    return fault;
}

// The cases cover refused tokens, a server error, replies that hold no usable address, no reply at
// all, and no token to send. A plain http address is turned down like a script, because the
// guide's page is opened for the user. The script's literal needs the js delimiter, since its text
// contains the characters that would end an ordinary raw string.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveFailures,
    ::testing::Values(
        CreateFailure{"refused_401", reply(401, "{}"), std::string(session_rejected_message)},
        CreateFailure{"refused_403", reply(403, "{}"), std::string(session_rejected_message)},
        CreateFailure{"server_error", reply(500, "down", "text/plain"),
                      "Request failed with status 500 Internal Server Error: down"},
        CreateFailure{"url_not_a_text", reply(200, R"({"url":5})"), std::string(guide_url_missing_message)},
        CreateFailure{"url_not_a_web_page", reply(200, R"js({"url":"javascript:alert(1)"})js"),
                      std::string(guide_url_not_web_message)},
        CreateFailure{"url_not_https", reply(200, R"({"url":"http://quorvane.example/g/1"})"),
                      std::string(guide_url_not_web_message)},
        CreateFailure{"reply_not_json", reply(200, "nope", "text/plain"), std::string(guide_reply_unreadable_message),
                      Endpoint::create_guide, "create guide: unreadable reply: error decoding response body"},
        CreateFailure{"no_reply", dropped(), std::string(guide_service_unreachable_message), Endpoint::create_guide,
                      "create guide: error sending request"},
        CreateFailure{"signed_out", std::nullopt, std::string(signed_out_message)},
        CreateFailure{"refresh_token_refused", reply(400, R"({"error":{"message":"TOKEN_EXPIRED"}})"),
                      std::string(session_rejected_message), Endpoint::token_refresh},
        CreateFailure{"token_service_down", reply(503, "down"), std::string(token_unavailable_message),
                      Endpoint::token_refresh}),
    [](const auto& info) { return info.param.label; });

TEST_F(UploadAndSave, ACreateGuideRefusedOnceIsSentAgainWithAFreshToken) {
    stop_with(1, {0});
    // Copied before the save, because the refresh replaces the token in the session.
    const std::string old_token = *session()->id_token;
    service->fail_next(Endpoint::create_guide, reply(401, "{}"));
    auto url = save();
    ASSERT_TRUE(url.has_value()) << url.error();
    const auto sent = service->requests(Endpoint::create_guide);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + old_token);
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + *session()->id_token);
    // Makes the two header checks above meaningful: with an unchanged token they would both pass
    // without a refresh.
    EXPECT_NE(*session()->id_token, old_token);
    EXPECT_EQ(sent[0].body, sent[1].body);
}

TEST_F(UploadAndSave, AnUnresolvableTargetTakesTheCaptureBackToPendingSave) {
    stop_with(1, {0});
    // No simulated display has this id, so the region's scale cannot be worked out, as when a
    // monitor is unplugged after the recording.
    recorder->with_lock([](RecorderFields& f) { f.target = RegionTarget{12345, {0, 0, 10, 10}}; });
    EXPECT_EQ(save().error(), screenshot::display_not_found);
    EXPECT_EQ(fields().phase, RecorderPhase::pending_save);
    // A second save collects the uploads again.
    recorder->with_lock([&](RecorderFields& f) { f.target = RegionTarget{display_id, {0, 0, 10, 10}}; });
    EXPECT_TRUE(save().has_value());
}

}  // namespace
}  // namespace quorvane::session
