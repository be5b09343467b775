#pragma once

// The background upload of one step's screenshot, started by the click worker right after the
// step was appended: an ID token, the screenshot encoded on the blocking pool, the upload with one
// retry 2 s after a failure (none after a refused token), and exactly one recorded outcome.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "os/screen_capture.h"
#include "screenshot/encode.h"
#include "session/recorder.h"

namespace quorvane::session {

// The wait before the second and last attempt.
inline constexpr std::chrono::seconds upload_retry_delay{2};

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
};

// The blocking task that encodes the screenshot (screenshot::encode_screenshot_task).
using EncodeTask = std::function<support::runtime::Task<screenshot::EncodeResult>(os::RgbaImage)>;

// The task's body: runs to its single Recorder::record_upload_result and never fails towards
// anybody. Blocks (token refresh, encoding, HTTP); run it on a runtime worker. `encode` is
// replaceable so that a test can make the encoding task itself fail.
void upload_step_task(std::shared_ptr<Recorder> recorder, StepUpload step,
                      const EncodeTask& encode = screenshot::encode_screenshot_task);

// Starts upload_step_task on the asynchronous runtime and drops its handle.
void start_step_upload(std::shared_ptr<Recorder> recorder, StepUpload step);

}  // namespace quorvane::session
