#pragma once

// A stand-in for the maker's web service and the two identity services, for development and
// tests. It serves on 127.0.0.1 only:
//   GET  /app/desktop-auth                 sign-in page (form), POST it to sign a local user in
//   POST /api/desktop/token                one-time exchange of the code verifier for a custom token
//   POST /identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=…
//   POST /securetoken.googleapis.com/v1/token?key=…   (form body; refresh tokens keep working)
//   POST /api/uploadimage2http             bearer ID token; stores the image, answers "downloadUrl"
//   POST /api/createguidehttp              bearer ID token; stores the guide, answers "url"
//   GET  /images/<id>, GET /guides/<id>    the stored image, the guide's page
//   GET  /desktop/latest.json              the updater's release manifest (by default the
//                                          program's own version: no newer release)
// Like the identity services (and their emulator), the JSON endpoints want a JSON content type,
// the custom-token sign-in wants "returnSecureToken": true, and refresh tokens are not used up by
// a refresh. Tests can make the next requests of an endpoint fail, fail a share of them at random
// (a fixed seed gives the same failures every run), refuse all of them for a while (an outage),
// refuse one ID token, hold its requests, lose their replies, carry them over a slow connection,
// and read every request it received. A guide created again under the same "id" by the same user
// (a retry whose first reply was lost) is the same guide, updated.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::local_service {

enum class Endpoint {
    sign_in_page,          // GET and POST /app/desktop-auth
    token_exchange,        // /api/desktop/token
    custom_token_sign_in,  // accounts:signInWithCustomToken
    token_refresh,         // securetoken v1/token
    upload_image,          // uploadimage2http
    create_guide,          // createguidehttp
    guide_page,            // /guides/<id>
    image,                 // /images/<id>
    release_manifest,      // /desktop/latest.json
};

// What the next request of an endpoint gets instead of (or before) its normal handling.
struct Fault {
    std::chrono::milliseconds delay{0};  // waited first, in every mode
    enum class Mode {
        delay_only,          // then handled normally
        reply,               // answer `status` with `body`
        drop_connection,     // close the connection without any reply
        drop_after_headers,  // send the status and headers of a longer body, then close
        lose_reply,          // handled normally (an image stored, a guide created), then the
                             // connection closed before the reply
    } mode = Mode::reply;
    int status = 500;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // extra reply headers (Mode::reply)
};

struct RecordedRequest {
    Endpoint endpoint;
    std::string method;
    std::string path;
    std::string query;  // raw text after "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct Workspace {
    std::string id;
    std::string name;
};

struct StoredGuide {
    std::string id;
    std::string uid;
    std::string title;
    std::string body;  // the create-guide request as received (the latest, when sent again)
    std::string url;
    std::string request_id;  // the request's "id"
};

struct Options {
    int port = 0;  // 0: any free port
    // The identity services' web API key that requests must carry.
    std::string web_api_key = "AIzaLocalServiceKeyForQuorvaneDevelop01";
    std::chrono::seconds desktop_session_lifetime{600};
    std::chrono::seconds id_token_lifetime{3600};
    // Whether a refresh reply carries a new refresh token (the one sent stays valid) or the one
    // sent, as the identity service does.
    bool new_refresh_token_per_refresh = false;
    std::vector<Workspace> workspaces{{"ws-local", "Local Workspace"}, {"ws-team", "Team Workspace"}};
    // The release manifest's text; empty: a release of the program's own version with no packages,
    // which the updater never offers.
    std::string release_manifest;
};

class LocalService {
  public:
    [[nodiscard]] static std::expected<std::unique_ptr<LocalService>, std::string> start(Options options = {});
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    [[nodiscard]] int port() const;
    [[nodiscard]] std::string origin() const;                 // http://127.0.0.1:<port>
    [[nodiscard]] std::string web_base() const;               // for QUORVANE_WEB_BASE
    [[nodiscard]] std::string api_base() const;               // for QUORVANE_API_BASE (ends in "/")
    [[nodiscard]] std::string identity_toolkit_base() const;  // for QUORVANE_IDENTITY_TOOLKIT_BASE
    [[nodiscard]] std::string secure_token_base() const;      // for QUORVANE_SECURE_TOKEN_BASE
    [[nodiscard]] std::string updater_endpoint() const;       // for QUORVANE_UPDATER_ENDPOINT
    [[nodiscard]] const std::string& web_api_key() const;

    // The next `count` requests of the endpoint get the fault, in order after earlier ones.
    void fail_next(Endpoint endpoint, Fault fault, int count = 1);
    // From now on each request of the endpoint that no fault above takes gets `fault` with the
    // probability, drawn from a generator seeded with `seed`: the n-th request fails or not alike
    // in every run. A probability of 0 ends it.
    void fail_at_random(Endpoint endpoint, double probability, std::uint32_t seed, Fault fault);
    // Every request of the endpoint that no fault above takes gets `fault` until stop_refusing:
    // an outage.
    void refuse(Endpoint endpoint, Fault fault);
    void stop_refusing(Endpoint endpoint);
    // Requests of the endpoint that arrive from now on wait, after being recorded, until release.
    void hold(Endpoint endpoint);
    void release(Endpoint endpoint);
    // Requests of the endpoint from now on cross a slow connection that they share evenly, at
    // `bytes_per_second` in all: each is handled once its body has crossed it, and one whose
    // client gave up first leaves it unhandled. 0 lifts the limit.
    void limit_rate(Endpoint endpoint, double bytes_per_second);

    [[nodiscard]] std::vector<RecordedRequest> requests(Endpoint endpoint) const;
    [[nodiscard]] std::size_t request_count(Endpoint endpoint) const;
    void clear_requests();

    void set_id_token_lifetime(std::chrono::seconds lifetime);
    void set_new_refresh_token_per_refresh(bool enabled);
    // Marks a workspace unavailable: exchanges of sign-ins that picked it fail.
    void revoke_workspace(const std::string& workspace_id);
    // Every ID token issued so far stops being accepted.
    void expire_id_tokens();
    // This ID token is refused from now on (401), as one revoked before its expiry.
    void revoke_id_token(const std::string& id_token);

    [[nodiscard]] std::vector<StoredGuide> guides() const;
    [[nodiscard]] std::size_t image_count() const;
    [[nodiscard]] std::optional<std::string> image_bytes(const std::string& download_url) const;
    // Whether the refresh token would be accepted now.
    [[nodiscard]] bool refresh_token_valid(const std::string& refresh_token) const;

    struct Impl;

  private:
    explicit LocalService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Plays the browser's part of a sign-in: opens the sign-in page URL the program asked the
// system to open, submits its form as the given user and returns the quorvane:// link the page
// then opens.
struct BrowserUser {
    std::string email = "ada@example.test";
    std::string display_name = "Ada Local";
    std::string workspace_id = "ws-local";  // empty: no workspace
};
[[nodiscard]] std::expected<std::string, std::string> sign_in_in_browser(const std::string& page_url,
                                                                         const BrowserUser& user = {});

}  // namespace quorvane::local_service
