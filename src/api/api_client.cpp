/*
 * Sends authorized JSON requests to the web service and turns its replies into values or errors.
 * Requests go through one client shared by the process, with the base address looked up again for
 * each of them. A screenshot upload builds its body once and lends it to the request for the time
 * of a send, so the same object can be sent again. Replies outside 2xx become either a token
 * refusal or a message, and that message is masked and shortened before it is logged or returned.
 */
#include "api/api_client.h"

#include <fmt/format.h>

#include "support/base64.h"
#include "support/environment.h"
#include "support/log.h"
#include "support/panic.h"
#include "support/process_slots.h"
#include "support/text.h"

namespace quorvane::api {

namespace json = support::json;

namespace {

constexpr const char* default_api_base = "https://us-central1-quorvane.cloudfunctions.net/";
// Counted in Unicode scalars, not bytes, and without the ellipsis that marks a cut.
constexpr std::size_t max_error_scalars = 300;

constinit support::OnceSlot<std::string> version_slot;

}  // namespace

bool set_app_version(std::string version) { return version_slot.set(std::move(version)); }
const std::string* app_version() { return version_slot.get(); }

support::HttpClient& shared_api_client() {
    static constinit support::ProcessSlot<support::HttpClient> client([]() -> support::HttpClient* {
        auto built = support::HttpClient::create({.time_limit = support::configured_time_limit(api_time_limit)});
        if (!built) support::panic("failed to build http client");
        // Gives up the unique pointer's ownership, so the client outlives this function and stays
        // in the slot.
        return built->release();
    });
    return client.get();
}

// The default replaces a missing setting alone; one that is set but empty is used as it is.
std::string api_base() { return support::environment_setting("QUORVANE_API_BASE").value_or(default_api_base); }

std::expected<support::HttpResponse, support::HttpError> post_api(std::string_view path, std::string json_body,
                                                                  std::string_view id_token) {
    // Base and path are joined without a separator. With the built-in base, which ends in a slash,
    // the path must not begin with one.
    return shared_api_client().send(
        support::HttpRequest::post_json(api_base() + std::string(path), std::move(json_body)).with_bearer(id_token));
}

std::expected<json::Value, std::string> read_json_reply(const support::HttpResponse& reply) {
    // A body that cannot be read and a body that is not JSON both end as plain text, so callers
    // handle a single kind of error.
    const auto body = reply.read_body();
    if (!body) return std::unexpected(body.error().describe());
    auto value = json::parse(*body);
    if (!value) return std::unexpected(fmt::format("error decoding response body: {}", value.error().message()));
    return std::move(*value);
}

ImageUpload::ImageUpload(std::string_view guide_id, std::string_view action_id, support::ByteView image) {
    const std::string* version = app_version();
    // Written in one piece (the base64 text is the bulk of it), keys sorted: actionId, appVersion,
    // guideId, img.
    std::string body;
    // Room for the fixed parts plus the base64 length, 4 characters for every started group of 3
    // bytes: 4 image bytes give (4 + 2) / 3 * 4 = 8. Escaped ids or a long version may exceed the
    // estimate, and the string then grows.
    body.reserve(64 + action_id.size() + guide_id.size() + (image.size() + 2) / 3 * 4);
    body += "{\"actionId\":";
    json::append_quoted(body, action_id);
    body += ",\"appVersion\":";
    json::append_quoted(body, version ? *version : std::string_view("unknown"));
    body += ",\"guideId\":";
    json::append_quoted(body, guide_id);
    body += ",\"img\":\"";
    // Base64 text holds no quote, backslash or control character, so it can go between the quotes
    // without escaping.
    support::base64::append_encoded(body, image);
    body += "\"}";
    body_ = std::move(body);
}

ImageUpload ImageUpload::from_body(std::string body) {
    ImageUpload upload;
    upload.body_ = std::move(body);
    return upload;
}

// While a send is running the body is moved out of this object, so sends on one object must not
// overlap and `body()` must not be read meanwhile.
std::expected<std::string, ApiError> ImageUpload::send(std::string_view id_token) {
    // The body goes into the request and comes back after it, never copied.
    support::HttpRequest request =
        support::HttpRequest::post_json(api_base() + "uploadimage2http", std::move(body_)).with_bearer(id_token);
    auto reply = shared_api_client().send(request);
    // Put back before any return below, so a failed attempt leaves the body ready for the next
    // one.
    body_ = std::move(request.body);
    if (!reply) return std::unexpected(Failed{reply.error().describe()});
    if (!reply->is_success()) return std::unexpected(api_error_from_response(*reply));
    auto value = read_json_reply(*reply);
    if (!value) return std::unexpected(Failed{value.error()});
    if (value->is_object()) {
        const auto it = value->find("downloadUrl");
        // A reply that is no object, lacks the key or holds something other than a string there
        // falls through to the error below.
        if (it != value->end() && it->is_string()) return it->get<std::string>();
    }
    return std::unexpected(Failed{"Upload response missing downloadUrl"});
}

ApiError api_error_from_response(const support::HttpResponse& reply) {
    // Decided by the status alone, before the body is read, so callers can tell a refused token
    // from other failures whatever the reply says.
    if (reply.status == 401 || reply.status == 403) return Unauthorized{};
    const std::string status = support::status_display(reply.status);
    // An unreadable body (connection lost, time limit) counts as empty.
    const std::string text = reply.read_text().value_or(std::string());
    const std::string_view trimmed = support::text::trim(text);
    if (trimmed.empty()) return Failed{fmt::format("Request failed with status {}", status)};
    // Masked before the cut, so that no cut leaves a piece of a secret that no longer looks like one.
    const std::string masked = support::redact_secrets(trimmed);
    std::string kept(support::text::truncate_scalars(masked, max_error_scalars));
    // The kept text is a prefix of the masked one, so it is shorter in bytes exactly when
    // something was cut, and the ellipsis appears just then.
    if (kept.size() < masked.size()) kept += "\u2026";
    support::log::warn(log_target, "api error body ({}): {}", status, support::log_excerpt(kept));
    return Failed{fmt::format("Request failed with status {}: {}", status, kept)};
}

}  // namespace quorvane::api
