#include "auth/token_refresh.h"

#include <cstdint>

#include "auth/account.h"
#include "auth/identity_settings.h"
#include "support/http.h"
#include "support/panic.h"

namespace quorvane::auth {

std::optional<std::string> fresh_id_token() {
    std::optional<std::string> cached;
    std::string refresh_token;
    std::uint64_t generation = 0;
    {
        auto& slot = account_slot();
        std::lock_guard lock(slot.mutex);
        if (!slot.session) return std::nullopt;
        const AuthSession& s = *slot.session;
        // An expiry exactly at now + margin already counts as expiring.
        if (s.id_token && s.expiry && *s.expiry > support::clock::now() + id_token_margin) cached = s.id_token;
        if (!s.refresh_token) return std::nullopt;
        refresh_token = *s.refresh_token;
        generation = slot.generation;
    }
    if (cached) return cached;

    auto client = support::HttpClient::create({.time_limit = support::configured_time_limit(refresh_time_limit)});
    if (!client) support::panic("failed to build http client");
    auto reply = (*client)->send(support::HttpRequest::post_form(
        token_refresh_url(), {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}}));
    if (!reply || (reply->status >= 400 && reply->status <= 599)) return std::nullopt;
    const auto body = reply->read_body();
    if (!body) return std::nullopt;
    auto refreshed = read_refresh_response(*body);
    if (!refreshed) return std::nullopt;

    auto& slot = account_slot();
    std::lock_guard lock(slot.mutex);
    // Signed out meanwhile, or a new sign-in replaced the session this refresh started from: the
    // reply belongs to a session that is gone. Other refreshes of the same session may have
    // finished first; this one's reply is as good as theirs, and the last to finish stays.
    if (!slot.session || slot.generation != generation) return std::nullopt;
    AuthSession& s = *slot.session;
    s.id_token = refreshed->id_token;
    s.refresh_token = refreshed->refresh_token;
    s.expiry = expiry_from_now(refreshed->expires_in);
    // A store that cannot keep it was reported at the sign-in.
    (void)store_session(s);
    return refreshed->id_token;
}

}  // namespace quorvane::auth
