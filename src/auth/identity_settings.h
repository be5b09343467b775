#pragma once

// Where the identity services are and the web API key they are called with: built-in values,
// each replaceable by an environment variable (read again at every call):
//   QUORVANE_IDENTITY_TOOLKIT_BASE  origin of the custom-token sign-in
//   QUORVANE_SECURE_TOKEN_BASE      origin of the token refresh
//   QUORVANE_WEB_API_KEY            the web API key
// A variable that is set (even to an empty text) and valid UTF-8 is used verbatim. The key is
// never logged or shown.

#include <string>

namespace quorvane::auth {

[[nodiscard]] std::string identity_toolkit_base();
[[nodiscard]] std::string secure_token_base();
[[nodiscard]] std::string web_api_key();

// The custom-token sign-in URL (the key appended unencoded) and the token refresh URL.
[[nodiscard]] std::string custom_token_sign_in_url();
[[nodiscard]] std::string token_refresh_url();

}  // namespace quorvane::auth
