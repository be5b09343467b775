#include "auth/token_refresh.h"

#include <cstdint>

#include "auth/account.h"
#include "auth/identity_settings.h"
#include "support/http.h"
#include "support/panic.h"

namespace quorvane::auth {

namespace {

// A refusal of the refresh token itself, not a passing trouble of the service.
bool refuses_refresh_token(int status) { return status >= 400 && status <= 499 && status != 408 && status != 429; }

// `refused`: a token the web service turned down; it is never handed out again, whatever its
// expiry says.
IdTokenResult id_token(std::optional<std::string_view> refused) {
    std::optional<std::string> cached;
    std::string refresh_token;
    std::uint64_t generation = 0;
    {
        auto& slot = account_slot();
        std::lock_guard lock(slot.mutex);
        if (!slot.session) return std::unexpected(NoIdToken::signed_out);
        const AuthSession& s = *slot.session;
        // An expiry exactly at now + margin already counts as expiring.
        if (s.id_token && s.expiry && *s.expiry > support::clock::now() + id_token_margin &&
            (!refused || *s.id_token != *refused))
            cached = s.id_token;
        if (!s.refresh_token) return std::unexpected(NoIdToken::signed_out);
        refresh_token = *s.refresh_token;
        generation = slot.generation;
    }
    if (cached) return std::move(*cached);

    auto client = support::HttpClient::create({.time_limit = support::configured_time_limit(refresh_time_limit)});
    if (!client) support::panic("failed to build http client");
    auto reply = (*client)->send(support::HttpRequest::post_form(
        token_refresh_url(), {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}}));
    if (!reply) return std::unexpected(NoIdToken::unavailable);
    const bool refused_session = refuses_refresh_token(reply->status);
    if (!refused_session && reply->status >= 400 && reply->status <= 599)
        return std::unexpected(NoIdToken::unavailable);
    std::optional<RefreshResponse> refreshed;
    if (!refused_session) {
        const auto body = reply->read_body();
        if (!body) return std::unexpected(NoIdToken::unavailable);
        auto read = read_refresh_response(*body);
        if (!read) return std::unexpected(NoIdToken::unavailable);
        refreshed = std::move(*read);
    }

    auto& slot = account_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.session) return std::unexpected(NoIdToken::signed_out);
    // A new sign-in replaced the session this refresh started from: the reply, a refusal
    // included, belongs to a session that is gone; the new one's token is one call away. Other
    // refreshes of the same session may have finished first; this one's reply is as good as
    // theirs, and the last to finish stays.
    if (slot.generation != generation) return std::unexpected(NoIdToken::unavailable);
    if (refused_session) return std::unexpected(NoIdToken::refused);
    AuthSession& s = *slot.session;
    s.id_token = refreshed->id_token;
    s.refresh_token = refreshed->refresh_token;
    s.expiry = expiry_from_now(refreshed->expires_in);
    // A store that cannot keep it was reported at the sign-in.
    (void)store_session(s);
    return std::move(refreshed->id_token);
}

}  // namespace

IdTokenResult get_id_token() { return id_token(std::nullopt); }

IdTokenResult get_id_token_replacing(std::string_view refused) { return id_token(refused); }

std::optional<std::string> fresh_id_token() {
    auto token = get_id_token();
    if (!token) return std::nullopt;
    return std::move(*token);
}

}  // namespace quorvane::auth
