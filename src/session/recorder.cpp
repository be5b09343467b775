/*
 * Moves the capture between its phases and takes in the results of its uploads. Fields change
 * under the lock; window calls, events and wakes follow once it is released, since publishing
 * takes the same lock again through the snapshot. A state change therefore stands even when the
 * application has gone. Uploads report back with the session id they started under, which is how
 * results of a capture that was reset are told apart and dropped.
 */
#include "session/recorder.h"

#include "overlay/border.h"
#include "overlay/countdown.h"
#include "windowing/app_error.h"
#include "windowing/window_moves.h"

namespace quorvane::session {

namespace {

// Stopping, cancelling a save and resuming each refuse presses for this long.
constexpr std::chrono::milliseconds click_hold_off{500};

using support::clock::Instant;
using support::clock::now;

// now + ms, saturating at the clock's end instead of wrapping around into the past.
Instant later_by(Instant now, std::uint64_t ms) {
    // With 1000 ms of room, 999 is added and 1000 or more gives the clock's end. The negative
    // check comes first because a negative count cast to unsigned would look like a huge room.
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Instant::max() - now);
    if (room.count() < 0 || ms >= static_cast<std::uint64_t>(room.count())) return Instant::max();
    return now + std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

// Events are best effort: a page that cannot be reached must not undo a state change.
void emit_ignoring_failure(const shell::AppHandle& app, std::string_view event, const support::json::Ordered& payload) {
    (void)app.emit(event, payload);
}

}  // namespace

void RecorderFields::reset(Instant now) {
    *this = RecorderFields{};
    // Presses made before the reset stay refused, so a click still queued cannot enter the new
    // capture.
    clicks_not_before = now;
}

Recorder::Recorder(shell::WeakAppHandle app) : app_(std::move(app)) { fields_.reset(now()); }

std::shared_ptr<Recorder> Recorder::create(const shell::AppHandle& app) {
    return std::shared_ptr<Recorder>(new Recorder(app.weak()));
}

AppStateSnapshot Recorder::snapshot() const {
    // One lock for the whole copy keeps the step count and the steps in agreement.
    return with_lock([](const RecorderFields& fields) {
        return AppStateSnapshot{
            .steps = fields.steps,
            .target = fields.target,
            .step_count = fields.steps.size(),
            .pending_uploads = fields.pending_uploads,
            .phase = fields.phase,
        };
    });
}

void Recorder::request_save() {
    enum class Outcome { nothing, stopped, emptied };
    const Outcome outcome = with_lock([this](RecorderFields& fields) {
        if (fields.phase != RecorderPhase::recording && fields.phase != RecorderPhase::paused) return Outcome::nothing;
        if (fields.steps.empty()) {
            fields.reset(now());
            return Outcome::emptied;
        }
        // Steps and session id stay, so uploads still running can fill their slots while the
        // capture waits to be saved.
        fields.phase = RecorderPhase::pending_save;
        fields.stop_instant = now();
        fields.clicks_not_before = now() + click_hold_off;
        return Outcome::stopped;
    });

    const auto app = app_.lock();
    if (outcome == Outcome::nothing || !app) return;
    switch (outcome) {
        case Outcome::nothing: return;
        case Outcome::stopped:
            windowing::hide_border_focus_main(*app);
            emit_ignoring_failure(*app, "app:save-requested", nullptr);
            publish_state(*this);
            return;
        case Outcome::emptied:
            overlay::close_border_overlay(*app);
            overlay::close_countdown_overlay(*app);
            windowing::hide_border_focus_main(*app);
            (void)windowing::emit_app_error(*app, nothing_captured_message);
            publish_state(*this);
            return;
    }
}

void Recorder::cancel_save() {
    const bool resumed = with_lock([this](RecorderFields& fields) {
        // A capture already in the saving phase is not taken back, so a running save keeps its
        // claim.
        if (fields.phase != RecorderPhase::pending_save) return false;
        fields.phase = RecorderPhase::recording;
        fields.clicks_not_before = now() + click_hold_off;
        return true;
    });
    const auto app = app_.lock();
    if (!resumed || !app) return;
    windowing::minimize_main_show_border(*app);
    publish_state(*this);
}

void Recorder::resume() {
    with_lock([this](RecorderFields& fields) {
        if (fields.phase != RecorderPhase::paused) return;
        fields.phase = RecorderPhase::recording;
        fields.clicks_not_before = now() + click_hold_off;
    });
    publish_state(*this);
}

void Recorder::discard() {
    with_lock([this](RecorderFields& fields) { fields.reset(now()); });
    // Must follow the reset: an upload woken earlier could still find its session current and
    // carry on.
    upload_retry_signal_.wake();  // the uploads waiting to try again see their capture gone
    const auto app = app_.lock();
    if (!app) return;
    overlay::close_border_overlay(*app);
    overlay::close_countdown_overlay(*app);
    publish_state(*this);
}

void Recorder::suppress_clicks_for(std::uint64_t ms) {
    with_lock([this, ms](RecorderFields& fields) {
        const Instant until = later_by(now(), ms);
        // With 500 ms of hold-off left, a request for 200 ms changes nothing and one for 800 ms
        // extends it to 800.
        if (until > fields.clicks_not_before) fields.clicks_not_before = until;
    });
}

void Recorder::record_upload_result(std::string_view session_id, std::uint64_t index,
                                    std::optional<UploadedAction> result, UploadSetback setback) {
    const bool recorded = with_lock([&](RecorderFields& fields) {
        if (!fields.session_id || *fields.session_id != session_id) return false;
        // A failed upload stores an empty slot, which the save leaves out; an index past the end
        // still counts as finished below.
        if (index < fields.upload_results.size()) fields.upload_results[index] = std::move(result);
        // The count is unsigned, so lowering it at zero would wrap and keep a save waiting until
        // its deadline.
        if (fields.pending_uploads > 0) --fields.pending_uploads;
        // Both flags stay set until the reset; a later success does not clear them.
        fields.auth_failed = fields.auth_failed || setback == UploadSetback::session_refused;
        fields.signed_out = fields.signed_out || setback == UploadSetback::signed_out;
        return true;
    });
    if (!recorded) return;
    // Comes after the count is lowered, so a woken save reads the new value.
    upload_notifier_.notify_waiters();
    if (const auto app = app_.lock()) emit_ignoring_failure(*app, "app:uploads", snapshot().pending_uploads);
}

void publish_state(const Recorder& recorder) {
    const AppStateSnapshot snapshot = recorder.snapshot();
    if (const auto app = recorder.app()) (void)app->emit("app:state", app_state_json(snapshot));
}

void pause_capture(Recorder& recorder) {
    recorder.with_lock([](RecorderFields& fields) {
        if (fields.phase == RecorderPhase::recording) fields.phase = RecorderPhase::paused;
    });
    publish_state(recorder);
}

}  // namespace quorvane::session
