#pragma once

// ID tokens for the web service's API: the cached one while it has more than 120 s left, else a
// refreshed one from the identity service's token endpoint.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::auth {

// A cached token is handed out only with more than this left.
inline constexpr std::chrono::seconds id_token_margin{120};
// The whole-request limit of each refresh's own client.
inline constexpr std::chrono::seconds refresh_time_limit{30};

// Why there is no ID token. `signed_out`: nobody is signed in. `refused`: the identity service
// refused the session's refresh token (a 4xx answer other than 408 and 429): the session gets no
// token any more, only a new sign-in helps. `unavailable`: the token service could not be
// reached or answered nothing usable (no reply, the time limit, 408, 429, 5xx, an unreadable or
// invalid reply, or a reply that came back to a replaced session): worth asking again later.
enum class NoIdToken { signed_out, refused, unavailable };
using IdTokenResult = std::expected<std::string, NoIdToken>;

// Blocks while it refreshes; run it on a worker thread. A failed refresh leaves the session as
// it was.
[[nodiscard]] IdTokenResult get_id_token();
// A token other than `refused`, which the web service has just turned down although it had time
// left (revoked, or expired early): the session's cached token when a refresh meanwhile replaced
// it and it has time left, else a refresh, whatever the cached token's expiry.
[[nodiscard]] IdTokenResult get_id_token_replacing(std::string_view refused);

// get_id_token without the reason: none when signed out or when the refresh fails.
[[nodiscard]] std::optional<std::string> fresh_id_token();

}  // namespace quorvane::auth
