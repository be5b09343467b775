#include "auth/identity_settings.h"

#include "support/environment.h"

namespace quorvane::auth {

namespace {

constexpr const char* identity_toolkit_origin = "https://identitytoolkit.googleapis.com";
constexpr const char* secure_token_origin = "https://securetoken.googleapis.com";
// The web API key of the maker's identity project (a public client identifier, 39 characters).
constexpr const char* default_web_api_key = "AIzaSyC4qUorvAne7dEsKtoPaPPk3yF0rW3bApI";

}  // namespace

using support::environment_setting;

std::string identity_toolkit_base() {
    return environment_setting("QUORVANE_IDENTITY_TOOLKIT_BASE").value_or(identity_toolkit_origin);
}

std::string secure_token_base() {
    return environment_setting("QUORVANE_SECURE_TOKEN_BASE").value_or(secure_token_origin);
}

std::string web_api_key() { return environment_setting("QUORVANE_WEB_API_KEY").value_or(default_web_api_key); }

std::string custom_token_sign_in_url() {
    return identity_toolkit_base() + "/v1/accounts:signInWithCustomToken?key=" + web_api_key();
}

std::string token_refresh_url() { return secure_token_base() + "/v1/token?key=" + web_api_key(); }

}  // namespace quorvane::auth
