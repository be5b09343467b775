#pragma once

// The program's HTTP client: a portable interface whose one implementation per platform lives in
// support/<os>/ (libcurl here, WinHTTP on Windows). Requests are whole: the body goes out in one
// piece and the reply's body is read into memory before send() returns.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::support {

struct HttpError {
    enum class Kind {
        invalid_request,  // the URL does not parse or a header value is unusable; nothing was sent
        connect,          // name lookup, connection or TLS failed
        timeout,          // the whole-request limit ran out
        transfer,         // the connection broke while sending or receiving
        too_large,        // the reply's body exceeds the client's body limit
        other,
    };
    Kind kind = Kind::other;
    // Where the error comes from ("curl", "curl-url", "winhttp") and that library's own code and
    // message.
    std::string origin;
    int native_code = 0;
    std::string native_message;
    // What was being done, for the description: "error sending request for url (…)".
    std::string context;

    // One line for messages: the context, the native message and code.
    [[nodiscard]] std::string describe() const;
};

struct HttpHeader {
    std::string name;
    std::string value;
};

enum class HttpMethod { get, post };

struct HttpRequest {
    HttpMethod method = HttpMethod::post;
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;

    // A POST with a JSON body and "Content-Type: application/json".
    static HttpRequest post_json(std::string url, std::string json);
    // A POST with an application/x-www-form-urlencoded body of the fields, in order.
    static HttpRequest post_form(std::string url, const std::vector<std::pair<std::string, std::string>>& fields);
    // Adds "Authorization: Bearer <token>".
    HttpRequest& with_bearer(std::string_view token) &;
    HttpRequest&& with_bearer(std::string_view token) &&;
};

struct HttpResponse {
    int status = 0;
    std::vector<HttpHeader> headers;  // in arrival order, names as sent
    std::string body;
    // Set when the status and headers arrived but the body could not be read to its end
    // (connection lost, time limit); `body` then holds what did arrive.
    std::optional<HttpError> body_error;

    [[nodiscard]] bool is_success() const { return status >= 200 && status <= 299; }
    // The first header of that name (ASCII case-insensitive).
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
    // The whole body, or the error that cut it short.
    [[nodiscard]] std::expected<std::string_view, HttpError> read_body() const;
    // The body as UTF-8 text: decoded by the Content-Type charset when it names a known encoding,
    // else UTF-8; a byte-order mark overrides the label; undecodable bytes become U+FFFD.
    [[nodiscard]] std::expected<std::string, HttpError> read_text() const;
};

struct HttpClientOptions {
    // From the start of the connection until the reply's body has been read; not a connect or
    // idle limit.
    std::chrono::milliseconds time_limit{60'000};
    // Replies with a larger body fail instead of filling memory.
    std::size_t max_body_bytes = 64u * 1024u * 1024u;
};

// Thread-safe: any number of threads may send at once. Connections are kept and reused between
// requests of the same client.
class HttpClient {
  public:
    [[nodiscard]] static std::expected<std::unique_ptr<HttpClient>, HttpError> create(HttpClientOptions options);

    virtual ~HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Blocks until the reply has been read, the limit ran out or the request failed. An error
    // means no status arrived; a status with an unreadable body comes back as a response with
    // `body_error` set.
    [[nodiscard]] virtual std::expected<HttpResponse, HttpError> send(const HttpRequest& request) = 0;

    // Applies to requests sent from now on.
    virtual void set_time_limit(std::chrono::milliseconds limit) = 0;
    [[nodiscard]] virtual std::chrono::milliseconds time_limit() const = 0;

  protected:
    HttpClient() = default;
};

// A client's whole-request limit: `built_in`, unless QUORVANE_HTTP_TIME_LIMIT_MS holds a
// positive number of milliseconds, which then replaces every built-in limit (development and
// tests: a short limit makes a stalled peer fail fast).
[[nodiscard]] std::chrono::milliseconds configured_time_limit(std::chrono::milliseconds built_in);

// "404 Not Found"; a code without a standard reason phrase shows "<unknown status code>".
[[nodiscard]] std::string status_display(int status);
// The standard reason phrase, or empty.
[[nodiscard]] std::string_view reason_phrase(int status);

// application/x-www-form-urlencoded serialization of name/value pairs.
[[nodiscard]] std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);

// The URL as it may appear in messages and logs: without query and fragment (they can carry keys).
[[nodiscard]] std::string redact_url(std::string_view url);

// A peer's text (a reply's body, a header) as it may appear in messages and logs: the credential
// after "Bearer" or "Basic", the value of a field whose name speaks of a token, key, secret,
// password, signature, verifier or credential (`"idToken": "…"`, `refresh_token=…`,
// `Authorization: …`), and any opaque run of 32 or more characters mixing upper case, lower case
// and digits (JWTs, refresh tokens, API keys) each become "[redacted]".
[[nodiscard]] std::string redact_secrets(std::string_view text);

// The most bytes of a peer's text that one log record holds.
inline constexpr std::size_t max_logged_peer_text = 300;
// redact_secrets(text) cut to at most max_logged_peer_text bytes (never inside a UTF-8 sequence),
// with "…" behind when cut: what a log record may say of a body a peer sent.
[[nodiscard]] std::string log_excerpt(std::string_view text);

// The "charset" parameter of a Content-Type value, unquoted, or empty.
[[nodiscard]] std::string charset_of(std::string_view content_type);
// Decodes bytes into UTF-8 as read_text() does.
[[nodiscard]] std::string decode_text(std::string_view bytes, std::string_view charset_label);

namespace detail {
// What both platform halves' clients share, so that they refuse and describe a request alike.

// The descriptions of one request's failures, naming its URL as redact_url() shows it.
struct RequestContext {
    explicit RequestContext(std::string_view url);
    std::string shown_url;
    std::string sending;       // "error sending request for url (…)"
    std::string invalid_url;   // "invalid request url (…)"
    std::string timed_out;     // "request timed out for url (…)"
    std::string reading_body;  // "error reading response body from url (…)"
};

[[nodiscard]] HttpError make_error(HttpError::Kind kind, std::string context, std::string message, int code = 0,
                                   std::string origin = {});
// CR, LF or NUL: what would end or split a line of the request's head.
[[nodiscard]] bool has_line_break(std::string_view s);
// The refusal of a scheme other than http and https.
[[nodiscard]] HttpError unsupported_scheme(const RequestContext& context, std::string_view scheme);
// The refusal of a header that cannot go on the wire (an empty name, a colon in the name, a line
// break in either), or none.
[[nodiscard]] std::optional<HttpError> check_header(const HttpHeader& header, const RequestContext& context);
// "Name: value" of a reply's head, the value without the blanks around it; none without a colon.
[[nodiscard]] std::optional<HttpHeader> parse_header_line(std::string_view line);
// The native message of a reply whose body exceeds the client's limit.
[[nodiscard]] std::string body_too_large(std::size_t max_body_bytes);

// Platform half: converts bytes in the named encoding into UTF-8 with U+FFFD for bad input;
// none when the label names no known encoding.
[[nodiscard]] std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view encoding_label);
}  // namespace detail

}  // namespace quorvane::support
