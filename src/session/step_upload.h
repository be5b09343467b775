#pragma once

// The background upload of one step's screenshot, started by the click worker right after the
// step was appended: the screenshot encoded on the blocking pool, an ID token, the upload, and
// exactly one recorded outcome. A failed upload is tried again, the very same request, with
// growing delays for as long as its capture lives; a refused token gets one fresh token and one
// more try before the step counts as rejected.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "os/screen_capture.h"
#include "screenshot/encode.h"
#include "session/recorder.h"
#include "session/upload_spool.h"
#include "support/clock.h"

namespace quorvane::session {

// The wait before the second attempt; it doubles with every failure after that, up to the longest.
inline constexpr std::chrono::seconds upload_retry_delay{2};
inline constexpr std::chrono::seconds longest_upload_retry_delay{30};

// The wait after `failures` failed attempts in a row (1 or more).
[[nodiscard]] support::clock::Duration upload_retry_delay_after(unsigned failures);

// Bounds the bytes of captured frames that wait for their encoding, so that a capture whose
// encoding falls behind the clicks holds a few raw frames rather than one per click. The click
// worker takes a frame's share before it starts the frame's upload, waiting while the budget is
// spent (later clicks wait in the click channel meanwhile: none is lost); the upload gives the
// share back as soon as the frame is encoded, before it asks for a token.
class FrameBudget {
    struct Shared {
        std::mutex mutex;
        std::condition_variable freed;
        std::size_t limit = 0;
        std::size_t held = 0;
    };

  public:
    // One frame's share; given back when released or destroyed.
    class Lease {
      public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { release(); }
        void release();

      private:
        friend class FrameBudget;
        Lease(std::shared_ptr<Shared> shared, std::size_t bytes) : shared_(std::move(shared)), bytes_(bytes) {}
        std::shared_ptr<Shared> shared_;
        std::size_t bytes_ = 0;
    };

    explicit FrameBudget(std::size_t limit_bytes);
    // Waits until `bytes` fit beside the shares held; a frame larger than the whole budget waits
    // until no other share is held, so every frame gets through.
    [[nodiscard]] Lease acquire(std::size_t bytes);
    [[nodiscard]] std::size_t held() const;

  private:
    std::shared_ptr<Shared> shared_;
};

// About eight 1080p frames or two 4K ones; encoding keeps up with clicks long before that.
inline constexpr std::size_t frame_budget_bytes = std::size_t{64} << 20;
// The budget the click worker uses; made on first use and kept for the process.
[[nodiscard]] FrameBudget& frame_budget();

// Everything the task owns.
struct StepUpload {
    std::string session_id;
    std::uint64_t index = 0;  // the step's position and result slot
    std::string step_id;
    std::string description;
    // The click relative to the captured area's top-left corner, logical pixels.
    double x = 0.0;
    double y = 0.0;
    os::RgbaImage screenshot;
    // The screenshot's share of the frame budget, given back once it is encoded.
    FrameBudget::Lease frame;
};

// The blocking task that encodes the screenshot (screenshot::encode_screenshot_task).
using EncodeTask = std::function<support::runtime::Task<screenshot::EncodeResult>(os::RgbaImage)>;

// The task's body: runs to its single Recorder::record_upload_result and never fails towards
// anybody. Blocks (encoding, token refresh, HTTP, the delays between attempts); run it on a
// runtime worker. Between attempts the request waits in `spool`. `encode` is replaceable so that a
// test can make the encoding task itself fail.
void upload_step_task(std::shared_ptr<Recorder> recorder, StepUpload step,
                      const EncodeTask& encode = screenshot::encode_screenshot_task,
                      UploadSpool& spool = upload_spool());

// Starts upload_step_task on the asynchronous runtime and drops its handle.
void start_step_upload(std::shared_ptr<Recorder> recorder, StepUpload step);

}  // namespace quorvane::session
