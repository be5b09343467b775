#include "session/save_flow.h"

#include <cmath>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "api/api_client.h"
#include "auth/token_refresh.h"
#include "overlay/border.h"
#include "overlay/countdown.h"
#include "screenshot/displays.h"
#include "session/state.h"
#include "shell/services/opener.h"
#include "shell/url.h"
#include "support/clock.h"
#include "support/json.h"
#include "support/log.h"
#include "windowing/app_error.h"

namespace quorvane::session {

namespace json = support::json;

namespace {

using Failure = std::unexpected<std::string>;

Failure fail(std::string_view message) { return Failure(std::string(message)); }

// After a failure that leaves something to save: the capture waits to be saved again. A capture
// that was discarded (or replaced) meanwhile is left to whoever did that.
void back_to_pending_save(Recorder& recorder, const std::string& session_id) {
    recorder.with_lock([&](RecorderFields& fields) {
        if (fields.phase == RecorderPhase::saving && fields.session_id == session_id)
            fields.phase = RecorderPhase::pending_save;
    });
    publish_state(recorder);
}

enum class Wait { uploads_done, discarded };

// Rounds of at most 2 s on the upload notifier until no upload is pending or the deadline has
// passed; a round that starts just before the deadline still waits its 2 s. Uploads that wait to
// try again do so at once.
Wait wait_for_uploads(Recorder& recorder, const std::string& session_id) {
    const support::clock::Instant deadline = support::clock::now() + save_upload_wait_limit;
    recorder.upload_retry_signal().wake();
    for (;;) {
        // Listening before the check means a result recorded right after it still ends the wait.
        const auto listener = recorder.upload_notifier().listen();
        const auto [pending, ours] = recorder.with_lock([&](const RecorderFields& fields) {
            return std::pair{fields.pending_uploads, fields.session_id == session_id};
        });
        if (!ours) return Wait::discarded;
        if (pending == 0 || support::clock::now() > deadline) return Wait::uploads_done;
        (void)recorder.upload_notifier().wait_for(listener, save_upload_wait_round);
    }
}

struct GuideFailure {
    std::string message;
    bool token_refused = false;  // 401 or 403
};

// What the create-guide reply means; the message of a failed call.
std::expected<std::string, GuideFailure> read_guide_reply(const support::HttpResponse& reply) {
    if (!reply.is_success()) {
        const api::ApiError error = api::api_error_from_response(reply);
        if (std::holds_alternative<api::Unauthorized>(error))
            return std::unexpected(GuideFailure{std::string(session_rejected_message), true});
        return std::unexpected(GuideFailure{std::get<api::Failed>(error).message});
    }
    auto value = api::read_json_reply(reply);
    if (!value) {
        support::log::warn(log_target, "create guide: unreadable reply: {}", value.error());
        return std::unexpected(GuideFailure{std::string(guide_reply_unreadable_message)});
    }
    if (value->is_object()) {
        const auto url = value->find("url");
        if (url != value->end() && url->is_string()) {
            // An address that opens nothing, or something else than a web page, is no saved guide.
            const auto parsed = shell::parse_url(url->get_ref<const std::string&>());
            if (!parsed || !shell::is_secure_web_url(*parsed))
                return std::unexpected(GuideFailure{std::string(guide_url_not_web_message)});
            return url->get<std::string>();
        }
    }
    return std::unexpected(GuideFailure{std::string(guide_url_missing_message)});
}

std::expected<std::string, GuideFailure> create_guide(const std::string& body, std::string_view token) {
    auto reply = api::post_api("createguidehttp", body, token);
    if (!reply) {
        support::log::warn(log_target, "create guide: {}", reply.error().describe());
        return std::unexpected(GuideFailure{std::string(guide_service_unreachable_message)});
    }
    return read_guide_reply(*reply);
}

std::string_view no_token_message(auth::NoIdToken why) {
    switch (why) {
        case auth::NoIdToken::signed_out: return signed_out_message;
        case auth::NoIdToken::refused: return session_rejected_message;
        case auth::NoIdToken::unavailable: break;
    }
    return token_unavailable_message;
}

}  // namespace

std::string write_create_guide_request(const CreateGuideRequest& request) {
    json::Ordered actions = json::Ordered::array();
    for (const UploadedAction& action : request.actions) {
        json::Ordered item = json::Ordered::object();
        item["description"] = action.description;
        item["id"] = action.id;
        item["image"] = action.image;
        item["x"] = action.x;
        item["y"] = action.y;
        actions.push_back(std::move(item));
    }
    json::Ordered permission = json::Ordered::object();
    permission["level"] = request.permission.is_public ? "public" : "private";
    permission["teamAccess"] = request.permission.team_access;

    json::Ordered body = json::Ordered::object();
    body["actions"] = std::move(actions);
    body["appVersion"] = request.app_version;
    body["devicePixelRatio"] = request.device_pixel_ratio;
    body["id"] = request.id;
    body["permission"] = std::move(permission);
    body["title"] = request.title;
    body["totalH"] = request.total_h;
    body["totalW"] = request.total_w;
    return json::write_compact(body);
}

std::string steps_left_out_message(std::size_t count) {
    if (count == 1) return "1 step could not be uploaded and was left out.";
    return fmt::format("{} steps could not be uploaded and were left out.", count);
}

std::vector<UploadedAction> build_step_actions(const std::vector<std::optional<UploadedAction>>& slots) {
    std::vector<UploadedAction> actions;
    for (const auto& slot : slots) {
        if (slot) actions.push_back(*slot);
    }
    return actions;
}

std::expected<std::string, std::string> save_guide_flow(Recorder& recorder, const os::Facilities& os,
                                                        const std::string& title, bool is_public,
                                                        std::int64_t team_access) {
    const auto held = recorder.app();
    if (!held) return std::unexpected(std::string("the application has ended"));
    const shell::AppHandle& app = *held;

    // Claim the capture: only one stopped for saving; from now on `save_guide` answers "Nothing to save".
    std::string session_id;
    CaptureTarget target;
    const bool started = recorder.with_lock([&](RecorderFields& fields) {
        if (fields.phase != RecorderPhase::pending_save || !fields.session_id || !fields.target) return false;
        fields.phase = RecorderPhase::saving;
        session_id = *fields.session_id;
        target = *fields.target;
        return true;
    });
    if (!started) return fail(nothing_to_save_message);

    publish_state(recorder);
    overlay::close_border_overlay(app);
    overlay::close_countdown_overlay(app);

    if (wait_for_uploads(recorder, session_id) == Wait::discarded) return fail(capture_discarded_message);

    // Steps whose upload failed or has not finished are left out, and the user is told how many.
    const auto [actions, auth_failed, signed_out, step_count, pending] =
        recorder.with_lock([](const RecorderFields& fields) {
            return std::tuple{build_step_actions(fields.upload_results), fields.auth_failed, fields.signed_out,
                              fields.steps.size(), fields.pending_uploads};
        });
    if (actions.empty()) {
        const std::string_view message = auth_failed  ? session_rejected_message
                                         : signed_out ? signed_out_during_capture_message
                                                      : no_screenshots_message;
        // The capture is kept while it could still be saved: "Save" tries again once the network
        // is back. Only a capture the service refused, or whose uploads found no one signed in,
        // with no upload left that might succeed, can never be saved.
        if ((auth_failed || signed_out) && pending == 0)
            recorder.discard();
        else
            back_to_pending_save(recorder, session_id);
        (void)windowing::emit_app_error(app, message);
        return fail(message);
    }
    const std::size_t left_out = step_count - actions.size();

    // The window of a window capture is looked up again now.
    const auto resolved = screenshot::resolve_target_display(os, target);
    if (!resolved) {
        back_to_pending_save(recorder, session_id);
        return fail(resolved.error());
    }

    auto token = auth::get_id_token();
    if (!token) {
        back_to_pending_save(recorder, session_id);
        return fail(no_token_message(token.error()));
    }

    const std::string* version = api::app_version();
    const std::string body = write_create_guide_request(CreateGuideRequest{
        .actions = std::move(actions),
        .app_version = version ? *version : std::string("unknown"),
        .device_pixel_ratio = resolved->scale,
        .id = session_id,
        .permission = {is_public, team_access},
        .title = title,
        .total_h = std::round(resolved->h / resolved->scale),
        .total_w = std::round(resolved->w / resolved->scale),
    });
    auto url = create_guide(body, *token);
    // A refused token may have been revoked or have expired early: one fresh token, one more try.
    if (!url && url.error().token_refused) {
        const auto fresh = auth::get_id_token_replacing(*token);
        url = fresh ? create_guide(body, *fresh)
                    : std::unexpected(GuideFailure{std::string(no_token_message(fresh.error()))});
    }
    if (!url) {
        back_to_pending_save(recorder, session_id);
        return fail(url.error().message);
    }

    // A capture discarded during the request is not ours to end again.
    const bool ours = recorder.with_lock([&](const RecorderFields& fields) { return fields.session_id == session_id; });
    if (ours) recorder.discard();
    (void)app.emit("app:guide-created", json::Ordered(*url));
    // A partial guide is no plain success.
    if (left_out > 0) (void)windowing::emit_app_error(app, steps_left_out_message(left_out));
    (void)shell::Opener::open_url(app, *url);  // a browser that cannot be opened changes nothing
    return *url;
}

}  // namespace quorvane::session
