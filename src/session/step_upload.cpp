#include "session/step_upload.h"

#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "api/api_client.h"
#include "auth/token_refresh.h"
#include "screenshot/encode.h"
#include "session/recorder.h"
#include "support/clock.h"
#include "support/log.h"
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
    static auto* budget = new FrameBudget(frame_budget_bytes);  // kept until the process ends
    return *budget;
}

void upload_step_task(std::shared_ptr<Recorder> recorder, StepUpload step, const EncodeTask& encode) {
    const auto record = [&](std::optional<UploadedAction> result, bool auth_failed) {
        recorder->record_upload_result(step.session_id, step.index, std::move(result), auth_failed);
    };

    const std::optional<std::string> token = auth::fresh_id_token();
    if (!token) return record(std::nullopt, false);

    auto encoded = encode(std::move(step.screenshot)).join();
    step.frame.release();  // the raw frame is gone
    if (!encoded) {
        support::log::warn(log_target, "encode task failed: {}", describe_join_failure(encoded.error()));
        return record(std::nullopt, false);
    }
    if (!*encoded) {
        support::log::warn(log_target, "screenshot encode failed: {}", encoded->error());
        return record(std::nullopt, false);
    }
    // While the upload waits for the service, only the request (the image in base64) is held.
    // The encoded bytes go with the lambda, once the request holds them.
    api::ImageUpload upload = [&, bytes = std::move((*encoded)->bytes)] {
        return api::ImageUpload(*token, step.session_id, step.step_id, bytes);
    }();

    // The first failure is dropped unlogged: only the second attempt's message is kept.
    for (int attempt = 1;; ++attempt) {
        auto uploaded = upload.send();
        if (uploaded) {
            return record(UploadedAction{.id = std::move(step.step_id),
                                         .image = std::move(*uploaded),
                                         .description = std::move(step.description),
                                         .x = step.x,
                                         .y = step.y},
                          false);
        }
        if (std::holds_alternative<api::Unauthorized>(uploaded.error())) return record(std::nullopt, true);
        if (attempt == 2) {
            support::log::warn(log_target, "step upload failed: {}", std::get<api::Failed>(uploaded.error()).message);
            return record(std::nullopt, false);
        }
        support::clock::sleep_for(upload_retry_delay);
    }
}

void start_step_upload(std::shared_ptr<Recorder> recorder, StepUpload step) {
    (void)support::runtime::runtime().spawn([recorder = std::move(recorder), step = std::move(step)]() mutable {
        upload_step_task(std::move(recorder), std::move(step));
    });
}

}  // namespace quorvane::session
