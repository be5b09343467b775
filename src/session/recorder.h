#pragma once

// The one capture session of the process: its phase, steps, upload results and the instants that
// gate clicks. Created once at set-up and shared by reference counting; a new capture resets it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "session/state.h"
#include "shell/app.h"
#include "support/clock.h"
#include "support/runtime.h"

namespace quorvane::session {

inline constexpr std::string_view log_target = "quorvane_desktop_lib::session";

// The message sent as "app:error" when a capture without steps is stopped.
inline constexpr std::string_view nothing_captured_message = "Nothing was captured — no steps recorded.";

// The filled result slot of one step.
struct UploadedAction {
    std::string id;           // the step id
    std::string image;        // the URL the upload returned
    std::string description;  // the step's description
    // The click relative to the captured area's top-left corner, logical pixels.
    double x = 0.0;
    double y = 0.0;

    friend bool operator==(const UploadedAction&, const UploadedAction&) = default;
};

// Why an upload ended without a result, where the save's message depends on it.
enum class UploadSetback {
    none,             // failed otherwise, or uploaded
    session_refused,  // the service refused the session (401 or 403, or its refresh token)
    signed_out,       // no one was signed in any more
};

// The press that last became a step, for the click worker's debounce.
struct AcceptedClick {
    support::clock::Instant at;
    // Physical pixels, desktop coordinates.
    double x = 0.0;
    double y = 0.0;
};

// Everything the Recorder's lock guards.
struct RecorderFields {
    std::vector<StepEntry> steps;
    // One slot per step at the same position; empty until the step's upload succeeded.
    std::vector<std::optional<UploadedAction>> upload_results;
    std::optional<std::string> session_id;
    std::optional<CaptureTarget> target;
    // A press earlier than this is refused.
    support::clock::Instant clicks_not_before;
    // When the capture was stopped for saving.
    std::optional<support::clock::Instant> stop_instant;
    std::optional<AcceptedClick> last_accepted_click;
    std::uint64_t pending_uploads = 0;
    // An upload of this session was refused as unauthorized.
    bool auth_failed = false;
    // An upload of this session ended because no one was signed in.
    bool signed_out = false;
    RecorderPhase phase = RecorderPhase::idle;

    // The state of a fresh Recorder, with clicks counted from `now`.
    void reset(support::clock::Instant now);
};

class Recorder {
  public:
    // The Recorder in its reset state, clicks counted from the program clock's now.
    // It holds the application weakly: the application keeps the Recorder in its state.
    [[nodiscard]] static std::shared_ptr<Recorder> create(const shell::AppHandle& app);

    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The application; none once it has gone.
    [[nodiscard]] std::optional<shell::AppHandle> app() const { return app_.lock(); }

    // Runs `f` with the fields while holding the lock. The lock is not reentrant: `f` must not call
    // back into the Recorder, and no window request, event, wait or I/O may happen inside it.
    template <typename F>
    decltype(auto) with_lock(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(fields_);
    }
    template <typename F>
    decltype(auto) with_lock(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(std::as_const(fields_));
    }

    // Woken by every recorded upload result; a wake nobody waits for is not remembered.
    [[nodiscard]] support::runtime::Notifier& upload_notifier() { return upload_notifier_; }
    // Ends the delay of every upload that waits for its next attempt: woken when the save begins
    // to wait for them (they try again at once) and when the capture ends (they stop).
    [[nodiscard]] support::clock::WakeSignal& upload_retry_signal() { return upload_retry_signal_; }

    // A copy of the state the pages see.
    [[nodiscard]] AppStateSnapshot snapshot() const;

    // Stops a recording or paused capture for saving; a capture without steps is reset instead.
    void request_save();
    // Takes a capture waiting to be saved back to recording.
    void cancel_save();
    // Takes a paused capture back to recording; publishes the state in every phase.
    void resume();
    // Resets the capture in every phase and closes both overlays; its uploads stop.
    void discard();
    // Refuses clicks for at least the next `ms` milliseconds; never shortens a longer suppression.
    void suppress_clicks_for(std::uint64_t ms);
    // The end of one step's upload. Dropped when `session_id` is no longer the current capture.
    void record_upload_result(std::string_view session_id, std::uint64_t index, std::optional<UploadedAction> result,
                              UploadSetback setback);

  private:
    explicit Recorder(shell::WeakAppHandle app);

    shell::WeakAppHandle app_;
    mutable std::mutex mutex_;
    RecorderFields fields_;
    support::runtime::Notifier upload_notifier_;
    support::clock::WakeSignal upload_retry_signal_;
};

// Takes the Recorder's snapshot (its lock is held only for the copy) and sends it as "app:state"
// to every window; a failure to send is ignored.
void publish_state(const Recorder& recorder);

// The body of the command `pause_capture`: a recording capture becomes paused; the state is
// published in every phase.
void pause_capture(Recorder& recorder);

}  // namespace quorvane::session
