// The web service's token-exchange reply (custom token, profile, workspace).
#include "auth/sign_in.h"
#include "fuzz_check.h"

namespace auth = quorvane::auth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = quorvane::fuzz::text_of(data, size);
    quorvane::fuzz::check_strict_reader(
        input, auth::read_token_response, [](const auth::TokenResponse& a, const auth::TokenResponse& b) {
            return a.custom_token == b.custom_token && a.profile == b.profile && a.workspace == b.workspace;
        });
    // Every error code, known or not, has a message for the user.
    const std::string message = auth::exchange_error_message(input);
    FUZZ_CHECK(!message.empty() && message.ends_with('.'), "no message for code {}", quorvane::fuzz::shown(input));
    return 0;
}
