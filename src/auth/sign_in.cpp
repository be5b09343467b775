#include "auth/sign_in.h"

#include <fmt/format.h>

#include <atomic>

#include "auth/browser_sign_in.h"
#include "auth/identity_settings.h"
#include "shell/app.h"
#include "support/http.h"
#include "support/log.h"
#include "support/panic.h"
#include "support/process_slots.h"
#include "windowing/app_error.h"
#include "windowing/window_moves.h"

namespace quorvane::auth {

namespace json = support::json;

namespace {

constexpr std::string_view log_target = "quorvane_desktop_lib::auth";
constexpr std::string_view decode_error = "error decoding response body";

json::Result<TokenResponse> read_token_response_value(const json::Value& value) {
    json::RecordReader r(value, "TokenResponse", {"customToken", "profile", "workspace"});
    TokenResponse t{r.string("customToken"), r.optional("profile", deserialize_profile),
                    r.or_default("workspace", deserialize_optional_workspace, std::optional<Workspace>{})};
    return r.finish(std::move(t));
}

json::Result<FirebaseSignInResponse> read_firebase_value(const json::Value& value) {
    json::RecordReader r(value, "FirebaseSignInResponse", {"idToken", "refreshToken", "expiresIn"});
    FirebaseSignInResponse f{r.string("idToken"), r.string("refreshToken"), r.string("expiresIn")};
    return r.finish(std::move(f));
}

// Takes the pending sign-in when the link is its own; the verifier, or the message. A link with
// another state (an old one, or one any page can open) leaves the sign-in in progress for its own
// link.
std::expected<std::string, std::string> take_pending(std::string_view state) {
    auto& slot = pending_sign_in();
    std::lock_guard lock(slot.mutex);
    if (!slot.pending) return std::unexpected(std::string("No sign-in is in progress. Start again from the app."));
    if (state != slot.pending->state)
        return std::unexpected(std::string("This sign-in link doesn't match the request. Please try again."));
    PendingSignIn pending = std::move(*slot.pending);
    slot.pending.reset();
    const support::clock::Instant current = support::clock::now();
    const auto elapsed = current > pending.created_at ? current - pending.created_at : support::clock::Duration::zero();
    if (elapsed > sign_in_max_age) return std::unexpected(std::string("This sign-in link expired. Please try again."));
    return std::move(pending.code_verifier);
}

}  // namespace

json::Result<TokenResponse> read_token_response(std::string_view text) {
    return json::parse_with(text, read_token_response_value);
}

json::Result<FirebaseSignInResponse> read_firebase_sign_in_response(std::string_view text) {
    return json::parse_with(text, read_firebase_value);
}

std::string exchange_error_message(std::string_view code) {
    if (code == "session_expired") return "That sign-in took too long. Please try again.";
    if (code == "session_not_found") return "Sign-in session not found. Please try again.";
    if (code == "workspace_unavailable")
        return "You no longer have access to that workspace. Sign in again and pick another.";
    if (code == "session_already_consumed") return "That sign-in link was already used.";
    return "Sign-in failed. Please try again.";
}

std::expected<SignedIn, std::string> exchange_sign_in(std::string_view state) {
    auto verifier = take_pending(state);
    if (!verifier) return std::unexpected(verifier.error());

    auto client = support::HttpClient::create({.time_limit = support::configured_time_limit(sign_in_time_limit)});
    if (!client) support::panic("failed to build http client");

    // Token exchange. Request bodies go out with their keys sorted.
    json::Value exchange_body = json::Value::object();
    exchange_body["codeVerifier"] = *verifier;
    exchange_body["state"] = std::string(state);
    auto exchanged = (*client)->send(
        support::HttpRequest::post_json(web_base() + "/api/desktop/token", json::write_compact(exchange_body)));
    if (!exchanged) return std::unexpected(fmt::format("Could not reach Quorvane: {}", exchanged.error().describe()));
    if (!exchanged->is_success()) {
        const auto body = exchanged->read_body();
        if (body) {
            if (auto value = json::parse(*body); value && value->is_object()) {
                const auto it = value->find("error");
                if (it != value->end() && it->is_string())
                    return std::unexpected(exchange_error_message(it->get<std::string>()));
            }
        }
        return std::unexpected(exchange_error_message({}));
    }
    const auto exchange_text = exchanged->read_body();
    if (!exchange_text)
        return std::unexpected(fmt::format("Unexpected sign-in response: {}", exchange_text.error().describe()));
    auto token = read_token_response(*exchange_text);
    if (!token) return std::unexpected(fmt::format("Unexpected sign-in response: {}", decode_error));

    // Identity sign-in with the custom token.
    json::Value sign_in_body = json::Value::object();
    sign_in_body["returnSecureToken"] = true;
    sign_in_body["token"] = token->custom_token;
    auto signed_in =
        (*client)->send(support::HttpRequest::post_json(custom_token_sign_in_url(), json::write_compact(sign_in_body)));
    if (!signed_in)
        return std::unexpected(fmt::format("Could not reach Google sign-in: {}", signed_in.error().describe()));
    if (signed_in->status >= 400 && signed_in->status <= 599)
        return std::unexpected(std::string("Google rejected the sign-in token."));
    const auto identity_text = signed_in->read_body();
    if (!identity_text)
        return std::unexpected(fmt::format("Unexpected sign-in response: {}", identity_text.error().describe()));
    auto identity = read_firebase_sign_in_response(*identity_text);
    if (!identity) return std::unexpected(fmt::format("Unexpected sign-in response: {}", decode_error));

    SignedIn signed_in_as{token->profile.value_or(Profile{})};
    AuthSession session{signed_in_as.profile, std::move(token->workspace), std::move(identity->refresh_token),
                        std::move(identity->id_token), expiry_from_now(identity->expires_in)};
    {
        // The store is written under the slot's lock, as a refresh does, so that a refresh of the
        // replaced session cannot write its stale copy after this one.
        auto& slot = account_slot();
        std::lock_guard lock(slot.mutex);
        signed_in_as.remembered = store_session(session);
        // What the store still holds is an earlier account's session: the next start must not
        // sign in as that account.
        if (!signed_in_as.remembered) {
            if (auto deleted = delete_stored_session(); !deleted)
                support::log::warn(log_target, "the earlier stored session could not be deleted: {}",
                                   deleted.error().message);
        }
        slot.replace(std::move(session));
    }
    return signed_in_as;
}

namespace {

// Whether this process has told the user that the session will not be remembered.
struct NotRememberedTold {
    std::atomic<bool> told{false};
    void reset() { told.store(false); }
};

}  // namespace

void report_session_not_remembered(const shell::AppHandle& app) {
    static constinit support::ProcessSlot<NotRememberedTold> slot;
    if (slot.get().told.exchange(true)) return;
    (void)windowing::emit_app_error(app, session_not_remembered_message);
}

void complete_sign_in_task(const shell::AppHandle& app, std::string state) {
    auto result = exchange_sign_in(state);
    if (result) {
        (void)app.emit("app:signed-in", serialize_profile(result->profile));
        if (!result->remembered) report_session_not_remembered(app);
    } else {
        (void)app.emit("app:error", json::Ordered(result.error()));
    }
    windowing::hide_border_focus_main(app);
}

}  // namespace quorvane::auth
