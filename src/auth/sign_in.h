#pragma once

// Completing a browser sign-in: the pending sign-in is checked against the link's state, the
// verifier exchanged for a custom token at the web service, and that token signed in at the
// identity service; the new session is stored and installed.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account.h"
#include "support/json.h"

namespace quorvane::shell {
class AppHandle;
}

namespace quorvane::auth {

// A pending sign-in older than this is refused.
inline constexpr std::chrono::seconds sign_in_max_age{300};
// The whole-request limit of each sign-in's own client.
inline constexpr std::chrono::seconds sign_in_time_limit{30};

// The exchange's reply.
struct TokenResponse {
    std::string custom_token;
    std::optional<Profile> profile;
    std::optional<Workspace> workspace;
};

// The identity service's reply to the custom-token sign-in.
struct FirebaseSignInResponse {
    std::string id_token;
    std::string refresh_token;
    std::string expires_in;
};

[[nodiscard]] support::json::Result<TokenResponse> read_token_response(std::string_view text);
[[nodiscard]] support::json::Result<FirebaseSignInResponse> read_firebase_sign_in_response(std::string_view text);

// The user-facing message of an exchange error code.
[[nodiscard]] std::string exchange_error_message(std::string_view code);

struct SignedIn {
    Profile profile;
    // The credential store keeps the session for the next start.
    bool remembered = false;
};

// Blocks for the two requests; the error is the message for the user.
[[nodiscard]] std::expected<SignedIn, std::string> exchange_sign_in(std::string_view state);

// What the user is told ("app:error") when the signed-in session could not be stored.
inline constexpr std::string_view session_not_remembered_message =
    "You're signed in, but your sign-in could not be saved on this computer, so the next start will ask you to "
    "sign in again.";

// Tells the pages, the first time in this run, that the signed-in session could not be stored.
void report_session_not_remembered(const shell::AppHandle& app);

// The sign-in task: exchange_sign_in, then "app:signed-in" or "app:error" (and, when the session
// could not be stored, report_session_not_remembered), then the main window comes forward.
void complete_sign_in_task(const shell::AppHandle& app, std::string state);

}  // namespace quorvane::auth
