#include "session/step_upload.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "api/api_client.h"
#include "auth/token_refresh.h"
#include "screenshot/encode.h"
#include "session/recorder.h"
#include "support/clock.h"
#include "support/http.h"
#include "support/log.h"
#include "support/process_slots.h"
#include "support/runtime.h"

namespace quorvane::session {

namespace {

// How the runtime describes a blocking task that did not finish.
std::string describe_join_failure(const support::Panicked& failure) {
    if (!failure.message) return "task panicked";
    return fmt::format("task panicked with message {:?}", *failure.message);
}

}  // namespace

FrameBudget::Lease::Lease(Lease&& other) noexcept
    : shared_(std::move(other.shared_)), bytes_(std::exchange(other.bytes_, 0)) {}

FrameBudget::Lease& FrameBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void FrameBudget::Lease::release() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->held -= bytes_;
    }
    shared_->freed.notify_all();
    shared_.reset();
    bytes_ = 0;
}

FrameBudget::FrameBudget(std::size_t limit_bytes) : shared_(std::make_shared<Shared>()) {
    shared_->limit = limit_bytes;
}

FrameBudget::Lease FrameBudget::acquire(std::size_t bytes) {
    std::unique_lock lock(shared_->mutex);
    shared_->freed.wait(lock, [&] { return shared_->held == 0 || shared_->held + bytes <= shared_->limit; });
    shared_->held += bytes;
    return Lease(shared_, bytes);
}

std::size_t FrameBudget::held() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->held;
}

FrameBudget& frame_budget() {
    static constinit support::ProcessSlot<FrameBudget> budget([] { return new FrameBudget(frame_budget_bytes); });
    return budget.get();
}

support::clock::Duration upload_retry_delay_after(unsigned failures) {
    support::clock::Duration delay = upload_retry_delay;
    for (unsigned n = 1; n < failures && delay < longest_upload_retry_delay; ++n) delay *= 2;
    return std::min<support::clock::Duration>(delay, longest_upload_retry_delay);
}

void upload_step_task(std::shared_ptr<Recorder> recorder, StepUpload step, const EncodeTask& encode,
                      UploadSpool& spool) {
    const auto record = [&](std::optional<UploadedAction> result, UploadSetback setback = UploadSetback::none) {
        recorder->record_upload_result(step.session_id, step.index, std::move(result), setback);
    };
    const auto capture_lives = [&] {
        return recorder->with_lock([&](const RecorderFields& fields) { return fields.session_id == step.session_id; });
    };

    // The encoding needs no token, so a slow refresh never holds the frame (and with it the frames
    // of the clicks after it).
    auto encoded = encode(std::move(step.screenshot)).join();
    step.frame.release();  // the raw frame is gone
    if (!encoded) {
        support::log::warn(log_target, "encode task failed: {}", describe_join_failure(encoded.error()));
        return record(std::nullopt);
    }
    if (!*encoded) {
        support::log::warn(log_target, "screenshot encode failed: {}", encoded->error());
        return record(std::nullopt);
    }
    // While the upload waits for the service, only the request (the image in base64) is held.
    // The encoded bytes go with the lambda, once the request holds them.
    UploadSpool::Held upload = spool.hold(step.session_id, step.step_id, [&, bytes = std::move((*encoded)->bytes)] {
        return api::ImageUpload(step.session_id, step.step_id, bytes);
    }());

    unsigned failures = 0;               // in a row, since the start or the last call to try at once
    unsigned failed_uploads = 0;         // the first is dropped unlogged: only the second is told
    std::optional<std::string> refused;  // the token the service turned down, once
    for (;;) {
        // Taken before the attempt: a call to try again that comes during it is not missed.
        const auto ticket = recorder->upload_retry_signal().ticket();
        if (!capture_lives()) return record(std::nullopt);

        // A token the service refused once is replaced by a fresh one; the token service being
        // out of reach is waited out like a failed upload, only a session that is over ends it.
        // A session whose refresh token was refused is refused as the service refuses a token:
        // the save then says to sign in again, not to check the network; so does a sign-out.
        auto token = refused ? auth::get_id_token_replacing(*refused) : auth::get_id_token();
        if (!token && token.error() != auth::NoIdToken::unavailable)
            return record(std::nullopt, token.error() == auth::NoIdToken::refused ? UploadSetback::session_refused
                                                                                  : UploadSetback::signed_out);
        if (token) {
            auto request = upload.for_attempt();
            if (!request) {
                support::log::warn(log_target, "step upload lost its request: {}", request.error());
                return record(std::nullopt);
            }
            auto uploaded = (*request)->send(*token);
            if (uploaded) {
                return record(UploadedAction{.id = std::move(step.step_id),
                                             .image = std::move(*uploaded),
                                             .description = std::move(step.description),
                                             .x = step.x,
                                             .y = step.y});
            }
            if (std::holds_alternative<api::Unauthorized>(uploaded.error())) {
                if (refused) return record(std::nullopt, UploadSetback::session_refused);  // refused a fresh token too
                refused = std::move(*token);
                continue;  // at once, with a fresh token
            }
            if (++failed_uploads == 2)
                support::log::warn(log_target, "step upload failed: {}",
                                   support::log_excerpt(std::get<api::Failed>(uploaded.error()).message));
        }
        ++failures;

        upload.set_aside();
        const auto until = support::clock::now() + upload_retry_delay_after(failures);
        // Cut short: the save waits for this upload now (or the capture ended, seen above).
        if (support::clock::sleep_until(until, recorder->upload_retry_signal(), ticket)) failures = 0;
    }
}

void start_step_upload(std::shared_ptr<Recorder> recorder, StepUpload step) {
    (void)support::runtime::runtime().spawn([recorder = std::move(recorder), step = std::move(step)]() mutable {
        upload_step_task(std::move(recorder), std::move(step));
    });
}

}  // namespace quorvane::session
