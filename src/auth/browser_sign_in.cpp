#include "auth/browser_sign_in.h"

#include <fmt/format.h>

#include "shell/services/opener.h"
#include "support/base64.h"
#include "support/environment.h"
#include "support/process_slots.h"
#include "support/sha256.h"
#include "support/uuid.h"

namespace quorvane::auth {

namespace {

constexpr const char* web_origin = "https://quorvane.com";

}  // namespace

PendingSignInSlot& pending_sign_in() {
    static constinit support::ProcessSlot<PendingSignInSlot> slot;
    return slot.get();
}

std::string web_base() { return support::environment_setting("QUORVANE_WEB_BASE").value_or(web_origin); }

std::string percent_encode_query_value(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

SignInChallenge new_sign_in_challenge() {
    // Uuid::new_v4 panics when the random source fails.
    const auto first = support::Uuid::new_v4();
    const auto second = support::Uuid::new_v4();
    const auto third = support::Uuid::new_v4();
    SignInChallenge c;
    c.code_verifier = first.simple() + second.simple();
    c.state = third.simple();
    const auto digest = support::sha256(c.code_verifier);
    c.challenge = support::base64::encode_url_safe(digest);
    return c;
}

std::string sign_in_page_url(std::string_view challenge, std::string_view state) {
    return fmt::format("{}/app/desktop-auth?challenge={}&state={}&app={}", web_base(),
                       percent_encode_query_value(challenge), percent_encode_query_value(state), "win");
}

std::expected<void, std::string> begin_browser_sign_in(const shell::AppHandle& app) {
    SignInChallenge c = new_sign_in_challenge();
    {
        auto& slot = pending_sign_in();
        std::lock_guard lock(slot.mutex);
        slot.pending = PendingSignIn{c.code_verifier, c.state, support::clock::now()};
    }
    const std::string url = sign_in_page_url(c.challenge, c.state);
    if (auto opened = shell::Opener::open_url(app, url); !opened) return std::unexpected(opened.error().message);
    return {};
}

}  // namespace quorvane::auth
