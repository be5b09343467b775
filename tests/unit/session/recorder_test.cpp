/*
 * Exercises the recorder's phase changes, click hold-off, event publishing and upload bookkeeping
 * against an in-process application and a hand-driven clock. A typical test puts the recorder's
 * fields into a chosen state under its lock, makes one call, then compares a copy of the fields,
 * the events sent since the last drain and sometimes the window flags. Reading events empties the
 * record, so a test that loops or prepares with real calls must drain them before its next check.
 * Time moves only through the clock's advance calls, which is why instants are compared exactly.
 * The last fixture runs the same calls from several threads.
 */
#include "session/recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "commands/capture_lifecycle_commands.h"
#include "kit/headless_app.h"
#include "kit/manual_clock.h"
#include "support/threads.h"

namespace quorvane::session {
namespace {

using namespace std::chrono_literals;
using support::clock::Instant;
using test::HeadlessApp;
using test::SentEvent;
using ::testing::ElementsAre;

// A 36-character id. The stale-result test builds near misses from it, so changing it means
// changing the literal there too.
constexpr std::string_view recorder_session = "6f1c1d0e-8f5a-4c3b-9a51-2b7d3c4e5f60";

// Builds the reduced form of a state event that events() produces. The keys stand in the same
// order as there, so the two compare equal even where key order counts. The defaults suit a
// session without steps or uploads.
SentEvent state_event(std::string_view phase, std::uint64_t steps = 0, std::uint64_t pending = 0) {
    support::json::Ordered payload = {{"phase", phase}, {"stepCount", steps}, {"pendingUploads", pending}};
    return {"app:state", payload};
}

// Holds one recorder per test, attached to a running headless application, and the helpers that
// set its state directly and read it back.
class RecorderTest : public ::testing::Test {
  protected:
    RecorderTest() {
        // Listeners are registered before the recorder exists, so nothing it sends can be missed.
        // Events under other names are not recorded, and an empty list in a test speaks only for
        // these four.
        shell.record_events({"app:state", "app:save-requested", "app:uploads", "app:error"});
        recorder = Recorder::create(shell.app());
    }

    // What a capture start leaves behind: a recording session with `steps` steps whose uploads run.
    void start_capture(std::size_t steps, CaptureTarget target = DisplayTarget{1}) {
        // Writes the fields directly instead of running a real start, so no event is sent and no
        // upload task exists; results arrive only when a test reports them. The reset comes first
        // because looping tests call this repeatedly, and steps from an earlier pass would
        // otherwise add up.
        recorder->with_lock([&](RecorderFields& fields) {
            fields.reset(clock.now());
            fields.phase = RecorderPhase::recording;
            fields.session_id = std::string(recorder_session);
            fields.target = target;
            for (std::size_t i = 0; i < steps; ++i) {
                fields.steps.push_back(StepEntry{"Click here", i});
                // One empty slot per step keeps both lists the same length, so a step's index is
                // also its upload slot.
                fields.upload_results.emplace_back();
            }
            fields.pending_uploads = steps;
        });
    }

    void set_phase(RecorderPhase phase) {
        // Forces the phase without going through a transition: nothing is published, and the other
        // fields keep what start_capture gave them. Call it after start_capture, which always sets
        // recording.
        recorder->with_lock([phase](RecorderFields& fields) { fields.phase = phase; });
    }

    // Returns a copy made under the lock, so a test can check many fields of one moment while the
    // recorder moves on.
    RecorderFields fields() const {
        return recorder->with_lock([](const RecorderFields& f) { return f; });
    }

    // The events sent so far, "app:state" reduced to phase and counts.
    std::vector<SentEvent> events() {
        // Taking the events also clears them, so each call covers only what was sent since the
        // previous one.
        auto sent = shell.take_events();
        for (auto& event : sent) {
            if (event.name != "app:state") continue;
            // The step list is checked against its count here, before the reduction drops it, so
            // every test that reads a state event checks this too.
            EXPECT_EQ(event.payload.at("stepCount"), event.payload.at("steps").size());
            event.payload = {{"phase", event.payload.at("phase")},
                             {"stepCount", event.payload.at("stepCount")},
                             {"pendingUploads", event.payload.at("pendingUploads")}};
        }
        return sent;
    }

    // Members are destroyed in reverse order: the recorder reference goes first, then the
    // application, then the clock. The clock is also in place before the recorder is created and
    // takes its first instant.
    test::ManualClock clock;
    HeadlessApp shell{[](shell::Builder& builder) { builder.opener(); }};
    std::shared_ptr<Recorder> recorder;
};

TEST_F(RecorderTest, StartsIdleWithClicksCountedFromCreation) {
    const RecorderFields initial = fields();
    EXPECT_EQ(initial.phase, RecorderPhase::idle);
    // Exact equality holds because no test code has advanced the clock since the fixture was
    // built.
    EXPECT_EQ(initial.clicks_not_before, clock.now());
    EXPECT_FALSE(initial.session_id);
    EXPECT_FALSE(initial.target);
    EXPECT_FALSE(initial.stop_instant);
    EXPECT_FALSE(initial.last_accepted_click);
    EXPECT_EQ(initial.pending_uploads, 0u);
    EXPECT_FALSE(initial.auth_failed);
    // Compares the whole text, which fixes the key order, the null target and the empty step array
    // of an idle recorder.
    EXPECT_EQ(serialize_app_state(recorder->snapshot()),
              R"({"phase":"idle","stepCount":0,"pendingUploads":0,"target":null,"steps":[]})");
}

TEST_F(RecorderTest, PauseTurnsRecordingIntoPausedAndPublishes) {
    start_capture(2);
    pause_capture(*recorder);
    EXPECT_EQ(fields().phase, RecorderPhase::paused);
    // Both uploads are still pending after the pause: pausing stops recording, not the uploads
    // already under way.
    EXPECT_THAT(events(), ElementsAre(state_event("paused", 2, 2)));
}

TEST_F(RecorderTest, PauseInAnyOtherPhaseChangesNothingButStillPublishes) {
    for (RecorderPhase phase :
         {RecorderPhase::idle, RecorderPhase::paused, RecorderPhase::pending_save, RecorderPhase::saving}) {
        // Each pass starts from a fresh session, so the expected counts stay at one step and one
        // upload whatever the previous phase was.
        start_capture(1);
        set_phase(phase);
        pause_capture(*recorder);
        EXPECT_EQ(fields().phase, phase);
        EXPECT_THAT(events(), ElementsAre(state_event(phase_word(phase), 1, 1)));
    }
}

TEST_F(RecorderTest, ResumeTakesPausedBackToRecordingWithClicksHeldOffFromNow) {
    start_capture(1);
    set_phase(RecorderPhase::paused);
    // An earlier, longer suppression does not survive the resume.
    recorder->suppress_clicks_for(3000);
    // With T as the start, the suppression reaches T+3000 ms. Resuming at T+40 must give T+540,
    // which is earlier, so resume assigns the instant rather than keeping the later of the two as
    // suppress_clicks_for does.
    clock.advance(40ms);
    recorder->resume();
    EXPECT_EQ(fields().phase, RecorderPhase::recording);
    EXPECT_EQ(fields().clicks_not_before, clock.now() + 500ms);
    EXPECT_THAT(events(), ElementsAre(state_event("recording", 1, 1)));
}

TEST_F(RecorderTest, ResumeInAnyOtherPhaseLeavesItAndStillPublishes) {
    for (RecorderPhase phase :
         {RecorderPhase::idle, RecorderPhase::recording, RecorderPhase::pending_save, RecorderPhase::saving}) {
        start_capture(0);
        set_phase(phase);
        // Taken after the session is set up, since start_capture resets this instant on each pass.
        const Instant before = fields().clicks_not_before;
        recorder->resume();
        EXPECT_EQ(fields().phase, phase);
        EXPECT_EQ(fields().clicks_not_before, before);
        EXPECT_THAT(events(), ElementsAre(state_event(phase_word(phase))));
    }
}

TEST_F(RecorderTest, ResumeCommandHoldsOffClicksInEveryPhase) {
    // The command holds clicks off even where the resume itself does nothing (while recording,
    // the click that pressed the page's button must not become a step).
    for (RecorderPhase phase : {RecorderPhase::recording, RecorderPhase::paused, RecorderPhase::idle}) {
        start_capture(1);
        set_phase(phase);
        clock.advance(40ms);
        EXPECT_EQ(commands::resume_capture(*recorder), commands::null_answer());
        // The resume alone leaves this instant untouched while recording or idle, as the test
        // above shows, so in those phases the hold-off must come from the command itself.
        EXPECT_EQ(fields().clicks_not_before, clock.now() + 500ms) << phase_word(phase);
        // Only paused changes phase; recording and idle come out as they went in.
        EXPECT_EQ(fields().phase, phase == RecorderPhase::paused ? RecorderPhase::recording : phase);
        (void)events();
    }
}

TEST_F(RecorderTest, RequestSaveWithStepsStopsForSavingAndBringsMainForward) {
    shell.open_window("border");
    // Main is minimized beforehand so that the later checks can tell restoring it from leaving it
    // as it was.
    ASSERT_TRUE(shell.app().get_window("main")->minimize());
    for (RecorderPhase from : {RecorderPhase::recording, RecorderPhase::paused}) {
        start_capture(3, RegionTarget{7, Rect{1, 2, 3, 4}});
        set_phase(from);
        clock.advance(1s);
        recorder->request_save();

        const RecorderFields after = fields();
        EXPECT_EQ(after.phase, RecorderPhase::pending_save);
        EXPECT_EQ(after.stop_instant, clock.now());
        EXPECT_EQ(after.clicks_not_before, clock.now() + 500ms);
        // Steps, session id and pending uploads survive the request, because the save still needs
        // them and cancel_save can return to the same recording.
        EXPECT_EQ(after.steps.size(), 3u);
        EXPECT_EQ(after.session_id, std::string(recorder_session));
        // The save request goes out before the new state and carries a null payload. The matcher
        // fails if the order is swapped or an extra event appears.
        EXPECT_THAT(events(), ElementsAre(SentEvent{"app:save-requested", nullptr}, state_event("pendingSave", 3, 3)));

        // The border is hidden, not closed; main is shown, restored and focused.
        const auto border = shell.flags("border");
        ASSERT_TRUE(border);
        EXPECT_FALSE(border->visible);
        const auto main = shell.flags("main");
        ASSERT_TRUE(main);
        EXPECT_TRUE(main->visible);
        EXPECT_FALSE(main->minimized);
        EXPECT_TRUE(main->focused);
    }
}

TEST_F(RecorderTest, RequestSaveWithoutStepsResetsClosesOverlaysAndReportsNothingCaptured) {
    shell.open_window("border");
    shell.open_window("countdown");
    start_capture(0, WindowTarget{9, Rect{0, 0, 10, 10}});
    // Leaves a hold-off reaching 3000 ms ahead, so the check below shows that the reset replaces
    // it: the expected instant is 20 ms after the start, not 3000.
    recorder->suppress_clicks_for(3000);
    clock.advance(20ms);
    recorder->request_save();

    const RecorderFields after = fields();
    EXPECT_EQ(after.phase, RecorderPhase::idle);
    EXPECT_FALSE(after.session_id);
    EXPECT_FALSE(after.target);
    EXPECT_EQ(after.clicks_not_before, clock.now());
    // The message is sent before the idle state, with a plain string as its payload.
    EXPECT_THAT(events(),
                ElementsAre(SentEvent{"app:error", "Nothing was captured — no steps recorded."}, state_event("idle")));
    // Here the overlays are closed, unlike the save with steps, where the border is only hidden
    // and can be shown again.
    EXPECT_FALSE(shell.exists("border"));
    EXPECT_FALSE(shell.exists("countdown"));
    EXPECT_TRUE(shell.flags("main")->focused);
}

// Unlike pause and resume, which publish even when they change nothing, a refused save request
// stays silent. The visible border and the missing stop instant show that it returns before
// touching windows or time.
TEST_F(RecorderTest, RequestSaveOutsideRecordingAndPausedDoesNothingAndSendsNothing) {
    shell.open_window("border");
    for (RecorderPhase phase : {RecorderPhase::idle, RecorderPhase::pending_save, RecorderPhase::saving}) {
        start_capture(2);
        set_phase(phase);
        const Instant before = fields().clicks_not_before;
        recorder->request_save();
        EXPECT_EQ(fields().phase, phase);
        EXPECT_EQ(fields().clicks_not_before, before);
        EXPECT_FALSE(fields().stop_instant);
        EXPECT_THAT(events(), ElementsAre());
        EXPECT_TRUE(shell.flags("border")->visible);
    }
}

TEST_F(RecorderTest, CancelSaveTakesPendingSaveBackToRecordingAndShowsTheBorder) {
    shell.open_window("border");
    start_capture(2);
    // Goes through a real save request rather than set_phase, because that also hides the border
    // and brings main forward, which cancel_save has to undo.
    recorder->request_save();
    (void)events();
    clock.advance(2s);

    recorder->cancel_save();
    EXPECT_EQ(fields().phase, RecorderPhase::recording);
    // The request at T held clicks off until T+500 ms. Cancelling at T+2000 starts a new hold-off
    // that ends at T+2500.
    EXPECT_EQ(fields().clicks_not_before, clock.now() + 500ms);
    EXPECT_THAT(events(), ElementsAre(state_event("recording", 2, 2)));
    EXPECT_TRUE(shell.flags("main")->minimized);
    EXPECT_TRUE(shell.flags("border")->visible);
}

TEST_F(RecorderTest, CancelSaveOutsidePendingSaveDoesNothingAndSendsNothing) {
    for (RecorderPhase phase :
         {RecorderPhase::idle, RecorderPhase::recording, RecorderPhase::paused, RecorderPhase::saving}) {
        start_capture(1);
        set_phase(phase);
        recorder->cancel_save();
        EXPECT_EQ(fields().phase, phase);
        EXPECT_THAT(events(), ElementsAre());
        // Main was never minimized in this test, so a minimized window would mean that the refused
        // cancel still moved it.
        EXPECT_FALSE(shell.flags("main")->minimized);
    }
}

TEST_F(RecorderTest, DiscardResetsEveryPhaseClosesOverlaysAndLeavesMainAlone) {
    for (RecorderPhase phase : {RecorderPhase::idle, RecorderPhase::recording, RecorderPhase::paused,
                                RecorderPhase::pending_save, RecorderPhase::saving}) {
        // Both overlays are opened again on each pass, since the discard at the end of the
        // previous one closed them.
        shell.open_window("border");
        shell.open_window("countdown");
        ASSERT_TRUE(shell.app().get_window("main")->minimize());
        start_capture(4);
        set_phase(phase);
        // Fills the fields that start_capture leaves at their reset values; without this, the
        // checks on them after the discard would pass even if it cleared nothing.
        recorder->with_lock([&](RecorderFields& f) {
            f.auth_failed = true;
            f.signed_out = true;
            f.stop_instant = clock.now();
            f.last_accepted_click = AcceptedClick{clock.now(), 5, 6};
        });
        recorder->suppress_clicks_for(10'000);
        clock.advance(1ms);

        recorder->discard();
        const RecorderFields after = fields();
        EXPECT_EQ(after.phase, RecorderPhase::idle);
        EXPECT_TRUE(after.steps.empty());
        EXPECT_TRUE(after.upload_results.empty());
        EXPECT_FALSE(after.session_id);
        EXPECT_FALSE(after.target);
        EXPECT_FALSE(after.stop_instant);
        EXPECT_FALSE(after.last_accepted_click);
        EXPECT_EQ(after.pending_uploads, 0u);
        EXPECT_FALSE(after.auth_failed);
        EXPECT_FALSE(after.signed_out);
        // The 10-second hold-off is dropped as well: the instant falls back to the moment of the
        // discard, 1 ms after the start, so the next session does not inherit it.
        EXPECT_EQ(after.clicks_not_before, clock.now());
        EXPECT_THAT(events(), ElementsAre(state_event("idle")));
        EXPECT_FALSE(shell.exists("border"));
        EXPECT_FALSE(shell.exists("countdown"));
        EXPECT_TRUE(shell.flags("main")->minimized);
    }
}

TEST_F(RecorderTest, SuppressionNeverMovesBack) {
    recorder->suppress_clicks_for(3000);
    const Instant until = clock.now() + 3000ms;
    clock.advance(1000ms);
    // At T+1000 the current limit is T+3000. Adding 0 gives T+1000 and adding 1999 gives T+2999,
    // both earlier and so ignored; 2001 gives T+3001 and moves the limit by one millisecond.
    recorder->suppress_clicks_for(0);
    recorder->suppress_clicks_for(1999);
    EXPECT_EQ(fields().clicks_not_before, until);
    recorder->suppress_clicks_for(2001);
    EXPECT_EQ(fields().clicks_not_before, clock.now() + 2001ms);
    EXPECT_THAT(events(), ElementsAre());
}

TEST_F(RecorderTest, HugeSuppressionSaturatesInsteadOfWrappingIntoThePast) {
    // The sum with the current instant must clamp to the latest one. A wrapped sum would lie in
    // the past and let clicks through at once. The later 500 ms request must not pull the limit
    // back either.
    recorder->suppress_clicks_for(UINT64_MAX);
    EXPECT_EQ(fields().clicks_not_before, Instant::max());
    recorder->suppress_clicks_for(500);
    EXPECT_EQ(fields().clicks_not_before, Instant::max());
}

TEST_F(RecorderTest, UploadResultFillsItsSlotLowersTheCountAndReportsIt) {
    start_capture(3);
    const UploadedAction action{"step-1", "https://files.example/1.png", "Click here", 10.5, 20.0};
    recorder->record_upload_result(recorder_session, 1, action, UploadSetback::none);
    // An empty result marks an upload that ended without an action. It still counts as finished,
    // so the count goes from 3 to 2 to 1 over the two calls, and each event carries the number
    // left.
    recorder->record_upload_result(recorder_session, 0, std::nullopt, UploadSetback::none);

    const RecorderFields after = fields();
    // Slot 0 failed and slot 2 has not reported, yet both are empty. Only the pending count tells
    // whether results are still due.
    EXPECT_EQ(after.upload_results, (std::vector<std::optional<UploadedAction>>{std::nullopt, action, std::nullopt}));
    EXPECT_EQ(after.pending_uploads, 1u);
    EXPECT_FALSE(after.auth_failed);
    EXPECT_THAT(events(), ElementsAre(SentEvent{"app:uploads", 2}, SentEvent{"app:uploads", 1}));
}

TEST_F(RecorderTest, EmptyResultEmptiesAFilledSlot) {
    start_capture(1);
    recorder->record_upload_result(recorder_session, 0, UploadedAction{"a", "b", "c", 1, 2}, UploadSetback::none);
    // The latest result for a slot wins, even when it is empty; an earlier action is not kept.
    recorder->record_upload_result(recorder_session, 0, std::nullopt, UploadSetback::none);
    EXPECT_EQ(fields().upload_results, (std::vector<std::optional<UploadedAction>>{std::nullopt}));
}

TEST_F(RecorderTest, ASetbackIsMergedAndNeverClearedByALaterSuccess) {
    for (const UploadSetback setback : {UploadSetback::session_refused, UploadSetback::signed_out}) {
        SCOPED_TRACE(static_cast<int>(setback));
        start_capture(3);
        recorder->record_upload_result(recorder_session, 0, std::nullopt, setback);
        recorder->record_upload_result(recorder_session, 1, UploadedAction{"a", "b", "c", 1, 2}, UploadSetback::none);
        recorder->record_upload_result(recorder_session, 2, std::nullopt, UploadSetback::none);
        const RecorderFields after = fields();
        // Each setback raises its own flag and leaves the other down, so a refused session and a
        // signed-out user stay distinguishable after later successes.
        EXPECT_EQ(after.auth_failed, setback == UploadSetback::session_refused);
        EXPECT_EQ(after.signed_out, setback == UploadSetback::signed_out);
        recorder->discard();
    }
}

TEST_F(RecorderTest, ResultOfAReplacedOrDiscardedSessionIsDroppedWithoutATrace) {
    start_capture(2);
    recorder->record_upload_result("another-session", 0, UploadedAction{"a", "b", "c", 1, 2},
                                   UploadSetback::session_refused);
    // Same length and prefix, one byte different.
    recorder->record_upload_result("6f1c1d0e-8f5a-4c3b-9a51-2b7d3c4e5f61", 0, std::nullopt,
                                   UploadSetback::session_refused);
    // Drops the last character, leaving a 35-character prefix of the real id. The comparison must
    // take length into account, not just the leading characters.
    recorder->record_upload_result(recorder_session.substr(0, 35), 0, std::nullopt, UploadSetback::session_refused);
    RecorderFields after = fields();
    EXPECT_EQ(after.pending_uploads, 2u);
    EXPECT_FALSE(after.auth_failed);
    EXPECT_EQ(after.upload_results, (std::vector<std::optional<UploadedAction>>(2)));

    recorder->discard();
    (void)events();
    // After the discard there is no session id to match, so a late result must not raise the flag,
    // push the count below zero or grow the emptied slot list.
    recorder->record_upload_result(recorder_session, 0, UploadedAction{"a", "b", "c", 1, 2},
                                   UploadSetback::session_refused);
    after = fields();
    EXPECT_EQ(after.pending_uploads, 0u);
    EXPECT_FALSE(after.auth_failed);
    EXPECT_TRUE(after.upload_results.empty());
    EXPECT_THAT(events(), ElementsAre());
}

TEST_F(RecorderTest, ResultBeyondTheSlotsStillLowersTheCountAndMergesTheFlag) {
    start_capture(1);
    // Index 1 is one past the single slot. The action has nowhere to go and is dropped, but the
    // upload is over, so the count still falls from 1 to 0 and the setback is kept.
    recorder->record_upload_result(recorder_session, 1, UploadedAction{"a", "b", "c", 1, 2},
                                   UploadSetback::session_refused);
    const RecorderFields after = fields();
    EXPECT_EQ(after.upload_results, (std::vector<std::optional<UploadedAction>>(1)));
    EXPECT_EQ(after.pending_uploads, 0u);
    EXPECT_TRUE(after.auth_failed);
    EXPECT_THAT(events(), ElementsAre(SentEvent{"app:uploads", 0}));
}

TEST_F(RecorderTest, MoreResultsThanPendingUploadsLeaveTheCountAtZero) {
    start_capture(1);
    // The second and third results arrive with the count already at 0. Plain unsigned subtraction
    // would wrap to a huge number; instead the count stays put and each result still reports 0.
    for (int i = 0; i < 3; ++i) recorder->record_upload_result(recorder_session, 0, std::nullopt, UploadSetback::none);
    EXPECT_EQ(fields().pending_uploads, 0u);
    EXPECT_THAT(events(),
                ElementsAre(SentEvent{"app:uploads", 0}, SentEvent{"app:uploads", 0}, SentEvent{"app:uploads", 0}));
}

TEST_F(RecorderTest, UploadResultWakesAWaitingSave) {
    start_capture(1);
    std::atomic<bool> woken{false};
    std::latch waiting(1);
    std::thread saver([&] {
        // The listener is registered before the latch opens, so the result recorded by the main
        // thread cannot slip in ahead of it and leave the wait to time out.
        auto listener = recorder->upload_notifier().listen();
        waiting.count_down();
        // Bounded like the save flow's waits; a generous bound only guards against a hang.
        woken = recorder->upload_notifier().wait_for(listener, 60s);
    });
    waiting.wait();
    recorder->record_upload_result(recorder_session, 0, std::nullopt, UploadSetback::none);
    // Joining first ensures that the wait's outcome has been stored before it is read.
    saver.join();
    EXPECT_TRUE(woken);
}

TEST_F(RecorderTest, SnapshotIsACopyOfTheCurrentState) {
    start_capture(2, WindowTarget{5, Rect{1, 2, 3, 4}});
    set_phase(RecorderPhase::paused);
    const AppStateSnapshot snapshot = recorder->snapshot();
    // The discard empties the recorder after the snapshot was taken; the checks below pass only if
    // the snapshot owns its steps and target.
    recorder->discard();
    EXPECT_EQ(snapshot.phase, RecorderPhase::paused);
    EXPECT_EQ(snapshot.step_count, 2u);
    EXPECT_EQ(snapshot.pending_uploads, 2u);
    EXPECT_EQ(snapshot.steps, (std::vector{StepEntry{"Click here", 0}, StepEntry{"Click here", 1}}));
    EXPECT_EQ(snapshot.target, CaptureTarget(WindowTarget{5, Rect{1, 2, 3, 4}}));
}

// Many threads at once, as the click worker, upload tasks, commands and the save flow use it.
class RecorderConcurrency : public RecorderTest {};

TEST_F(RecorderConcurrency, ConcurrentUseKeepsTheInvariants) {
    constexpr std::size_t upload_count = 400;
    start_capture(upload_count);
    constexpr int thread_count = 4;
    // Counts every thread started below: four uploaders, one that pauses and resumes, and one
    // reader. A change in the number of threads must be matched here, or they wait forever.
    std::latch go(thread_count + 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            go.arrive_and_wait();
            // Thread t takes every fourth index from t on; thread 1, for example, reports 1, 5, 9
            // up to 397. Each of the 400 slots is thus reported exactly once, 100 per thread.
            for (std::size_t i = t; i < upload_count; i += thread_count) {
                recorder->record_upload_result(recorder_session, i, UploadedAction{"id", "url", "d", 0, 0},
                                               UploadSetback::none);
            }
        });
    }
    threads.emplace_back([&] {
        go.arrive_and_wait();
        for (int i = 0; i < 200; ++i) {
            // This thread alone changes the phase, and each round ends with a resume, so the phase
            // is recording once it finishes.
            pause_capture(*recorder);
            recorder->suppress_clicks_for(500);
            recorder->resume();
        }
    });
    threads.emplace_back([&] {
        go.arrive_and_wait();
        for (int i = 0; i < 200; ++i) {
            const AppStateSnapshot snapshot = recorder->snapshot();
            // The count and the list must belong to the same moment, even while other threads
            // change the fields. The bound on pending uploads would also catch a count that
            // wrapped below zero.
            EXPECT_EQ(snapshot.step_count, snapshot.steps.size());
            EXPECT_LE(snapshot.pending_uploads, upload_count);
        }
    });
    // The final checks need all writers finished; before that, slots may still be empty and the
    // phase may be paused.
    for (auto& thread : threads) thread.join();

    const RecorderFields after = fields();
    // A lost update among the 400 concurrent decrements would leave this above zero, and a lost
    // slot write would show in the loop below.
    EXPECT_EQ(after.pending_uploads, 0u);
    EXPECT_EQ(after.steps.size(), after.upload_results.size());
    for (const auto& slot : after.upload_results) EXPECT_TRUE(slot.has_value());
    EXPECT_EQ(after.phase, RecorderPhase::recording);
}

}  // namespace
}  // namespace quorvane::session
