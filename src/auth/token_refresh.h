#pragma once

// ID tokens for the web service's API: the cached one while it has more than 120 s left, else a
// refreshed one from the identity service's token endpoint.

#include <chrono>
#include <optional>
#include <string>

namespace quorvane::auth {

// A cached token is handed out only with more than this left.
inline constexpr std::chrono::seconds id_token_margin{120};
// The whole-request limit of each refresh's own client.
inline constexpr std::chrono::seconds refresh_time_limit{30};

// Blocks while it refreshes; run it on a worker thread. None when signed out, without a refresh
// token, or when the refresh fails; it never tells why.
[[nodiscard]] std::optional<std::string> fresh_id_token();

}  // namespace quorvane::auth
