#pragma once

// Starting a sign-in in the system browser: the one-time verifier and state, the pending sign-in
// they are kept in, and the web service's sign-in page.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/clock.h"

namespace quorvane::shell {
class AppHandle;
}

namespace quorvane::auth {

struct PendingSignIn {
    std::string code_verifier;  // 64 lower-case hex digits
    std::string state;          // 32 lower-case hex digits
    support::clock::Instant created_at;
};

// At most one sign-in is pending; a new one replaces it, and the exchange takes it.
struct PendingSignInSlot {
    std::mutex mutex;
    std::optional<PendingSignIn> pending;
    // None pending, as the process starts; for tests.
    void reset() {
        std::lock_guard lock(mutex);
        pending.reset();
    }
};
[[nodiscard]] PendingSignInSlot& pending_sign_in();

// QUORVANE_WEB_BASE when set and valid UTF-8 (verbatim, even empty), else the built-in web
// origin. Read again at every call.
[[nodiscard]] std::string web_base();

// Unreserved characters (A-Z a-z 0-9 - . _ ~) stay; every other UTF-8 byte becomes %XX.
[[nodiscard]] std::string percent_encode_query_value(std::string_view text);

// A new verifier and state (from fresh random UUIDs) and the challenge of the verifier:
// SHA-256, URL-safe base64 without padding.
struct SignInChallenge {
    std::string code_verifier;
    std::string state;
    std::string challenge;
};
[[nodiscard]] SignInChallenge new_sign_in_challenge();

// "{web base}/app/desktop-auth?challenge=…&state=…&app=win"
[[nodiscard]] std::string sign_in_page_url(std::string_view challenge, std::string_view state);

// Stores a new pending sign-in, then asks the URL opener for the sign-in page. The error is the
// opener's; the pending sign-in stays either way.
[[nodiscard]] std::expected<void, std::string> begin_browser_sign_in(const shell::AppHandle& app);

}  // namespace quorvane::auth
