#pragma once

// Saving a stopped capture as a guide: calls the step uploads that wait for another attempt to try
// at once, waits for them (at most 180 s), sends the create-guide request built from the uploaded
// steps, and on success ends the capture, announces the guide's URL (and how many steps were left
// out, if any) and opens it. A failure takes the capture back to pendingSave with its steps, so
// that the user can try again, keep recording or discard; only a capture whose every upload has
// ended without one succeeding, refused by the service or for want of a signed-in user, is ended
// by the save.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/facilities.h"
#include "session/recorder.h"

namespace quorvane::session {

inline constexpr std::chrono::seconds save_upload_wait_limit{180};
// The longest single sleep of the wait; a wake of the upload notifier ends it earlier.
inline constexpr std::chrono::seconds save_upload_wait_round{2};

inline constexpr std::string_view nothing_to_save_message = "Nothing to save";
inline constexpr std::string_view capture_discarded_message = "Capture was discarded";
inline constexpr std::string_view session_rejected_message =
    "Quorvane rejected this session. Sign in again, and check that your plan includes the desktop app.";
inline constexpr std::string_view no_screenshots_message =
    "No screenshots could be uploaded. Check your network connection and try again.";
inline constexpr std::string_view signed_out_message = "You're signed out. Sign in again to save this guide.";
// Nothing uploaded because the user signed out while recording: those screenshots are gone.
inline constexpr std::string_view signed_out_during_capture_message =
    "You were signed out during this capture, so none of its steps could be uploaded. Sign in and record it again.";
inline constexpr std::string_view token_unavailable_message =
    "Couldn't reach the sign-in service. Check your network connection and try again.";
inline constexpr std::string_view guide_url_missing_message = "Guide response missing url";
// No reply to the create-guide request, or a reply that is not JSON: what the HTTP client says
// goes to the log, the user reads what to do.
inline constexpr std::string_view guide_service_unreachable_message =
    "Couldn't reach Quorvane to create your guide. Check your network connection and try again.";
inline constexpr std::string_view guide_reply_unreadable_message =
    "Quorvane's answer to creating your guide could not be read. Try saving again.";
// The service answered a guide address the program does not open (neither https:// nor the
// loopback stand-in's http://).
inline constexpr std::string_view guide_url_not_web_message =
    "Quorvane sent back a guide link that is not a secure web address, so it was not opened. Try saving again.";

struct GuidePermission {
    bool is_public = false;
    std::int64_t team_access = 0;  // sent as given
};

// The body of "createguidehttp".
struct CreateGuideRequest {
    std::vector<UploadedAction> actions;
    std::string app_version;
    double device_pixel_ratio = 1.0;
    std::string id;
    GuidePermission permission;
    std::string title;
    double total_h = 0.0;
    double total_w = 0.0;
};

// Compact JSON, keys sorted; non-finite numbers as null, whole floats with ".0".
[[nodiscard]] std::string write_create_guide_request(const CreateGuideRequest& request);

// The message that a created guide lacks `count` (1 or more) of the capture's steps.
[[nodiscard]] std::string steps_left_out_message(std::size_t count);

// The filled result slots in index order.
[[nodiscard]] std::vector<UploadedAction> build_step_actions(const std::vector<std::optional<UploadedAction>>& slots);

// The guide's URL, or the message the page shows.
[[nodiscard]] std::expected<std::string, std::string> save_guide_flow(Recorder& recorder, const os::Facilities& os,
                                                                      const std::string& title, bool is_public,
                                                                      std::int64_t team_access);

}  // namespace quorvane::session
