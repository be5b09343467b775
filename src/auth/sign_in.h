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

// Blocks for the two requests; the error is the message for the user.
[[nodiscard]] std::expected<Profile, std::string> exchange_sign_in(std::string_view state);

// The sign-in task: exchange_sign_in, then "app:signed-in" or "app:error", then the main window
// comes forward.
void complete_sign_in_task(const shell::AppHandle& app, std::string state);

}  // namespace quorvane::auth
