#pragma once

// The web service's API: one shared HTTP client, the API base, the screenshot upload and the
// conversion of a refused call into an ApiError.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "support/bytes.h"
#include "support/http.h"
#include "support/json.h"

namespace quorvane::api {

inline constexpr std::string_view log_target = "quorvane_desktop_lib::api";
// The shared client's whole-request limit.
inline constexpr std::chrono::seconds api_time_limit{60};

// How an API call fails: the web service refused the user's token (401 or 403), or anything else
// with its message.
struct Unauthorized {
    friend bool operator==(const Unauthorized&, const Unauthorized&) = default;
};
struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
};
using ApiError = std::variant<Unauthorized, Failed>;

// The program's version that uploads report ("appVersion"), given once by the set-up step; a
// second set is dropped (false). Read without a lock from any thread; null while unset.
bool set_app_version(std::string version);
[[nodiscard]] const std::string* app_version();

// Built on first use and kept for the process; panics "failed to build http client" when it
// cannot be built. Safe for concurrent use.
[[nodiscard]] support::HttpClient& shared_api_client();

// QUORVANE_API_BASE when set and valid UTF-8 (verbatim, even empty), else the built-in base
// (ending in "/"). Worked out anew for every request.
[[nodiscard]] std::string api_base();

// A POST of the JSON body to the API base followed by `path`, with the bearer token, on the
// shared client.
[[nodiscard]] std::expected<support::HttpResponse, support::HttpError> post_api(std::string_view path,
                                                                                std::string json_body,
                                                                                std::string_view id_token);

// A 2xx reply's body as JSON, or the client's description of why it is not.
[[nodiscard]] std::expected<support::json::Value, std::string> read_json_reply(const support::HttpResponse& reply);

// One step's screenshot upload (its answer: the stored image's URL), its request built once: the
// image is held only as the base64 text inside the request body, so a caller that may send it
// again (a retry) need not keep the image's bytes too.
class ImageUpload {
  public:
    ImageUpload(std::string_view guide_id, std::string_view action_id, support::ByteView image);
    // An upload whose body was built before and kept aside (`body()`) between attempts.
    [[nodiscard]] static ImageUpload from_body(std::string body);

    // Sends the request with the token; each call sends the very same body.
    [[nodiscard]] std::expected<std::string, ApiError> send(std::string_view id_token);

    [[nodiscard]] const std::string& body() const { return body_; }

  private:
    ImageUpload() = default;
    std::string body_;
};

// The error of a reply whose status is not 2xx.
[[nodiscard]] ApiError api_error_from_response(const support::HttpResponse& reply);

}  // namespace quorvane::api
