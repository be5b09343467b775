/*
 * Builds HTTP requests, reads the headers and bodies of responses, and shapes the error and log
 * texts around them; it opens no connection itself. A response's text goes from read_body through
 * charset_of to decode_text, which always ends in UTF-8. Text meant for a log goes through
 * redact_secrets, which walks it run by run and hands over to the masking helpers after a telling
 * word. The functions share no changing state; only configured_time_limit looks outside its
 * arguments, at the environment.
 */
#include "support/http.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "support/environment.h"
#include "support/text.h"

namespace quorvane::support {

namespace {

// Leaves bytes outside A to Z alone and ignores the locale, so header names and labels compare the
// same on every system.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The result is a view into `s`, so it lives no longer than the text behind it. A text of blanks
// only gives an empty view.
std::string_view trim_ascii(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\f";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

struct Reason {
    int code;
    std::string_view phrase;
};

// The registered reason phrases.
constexpr Reason reasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Labels whose meaning differs between encoding registries, mapped to what a browser uses;
// Unicode forms no browser decodes count as unknown.
std::optional<std::string> canonical_label(std::string_view label) {
    // Works on a trimmed, lower-case copy, so " Latin1 " finds "latin1" and becomes
    // "windows-1252". No value means that decode_text falls back to UTF-8.
    std::string l(trim_ascii(label));
    std::transform(l.begin(), l.end(), l.begin(), ascii_lower);
    if (l.empty()) return std::nullopt;
    static constexpr std::array<std::string_view, 12> latin1{"ascii",      "us-ascii", "iso-8859-1", "iso8859-1",
                                                             "iso_8859-1", "iso88591", "latin1",     "l1",
                                                             "cp1252",     "cp819",    "ibm819",     "x-cp1252"};
    if (std::find(latin1.begin(), latin1.end(), l) != latin1.end()) return std::string("windows-1252");
    if (l == "utf-16" || l == "unicode" || l == "ucs-2" || l == "csunicode") return std::string("utf-16le");
    if (l == "utf8" || l == "unicode-1-1-utf-8" || l == "unicode11utf8" || l == "unicode20utf8" ||
        l == "x-unicode20utf8")
        return std::string("utf-8");
    if (l.starts_with("utf-7") || l.starts_with("utf-32") || l.starts_with("ucs-4") || l == "scsu" ||
        l.starts_with("bocu") || l == "cesu-8" || l.starts_with("utf-16-") || l == "utf16")
        return std::nullopt;
    // Other labels pass through in lower case; whether they can be decoded is left to
    // convert_to_utf8.
    return l;
}

void encode_form_component(std::string& out, std::string_view s) {
    constexpr char hex[] = "0123456789ABCDEF";
    // The unsigned type matters: a negative char would give a negative index into `hex`. Each byte
    // outside the plain set is escaped alone, so "a b&é" in UTF-8 becomes "a+b%26%C3%A9".
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
}

}  // namespace

// Joins the parts that are present: context "sending", message "refused", origin "os" and code 61
// give "sending: refused (os error 61)". A native code of 0 means there is none, and the bracket
// is left out.
std::string HttpError::describe() const {
    std::string text = context.empty() ? std::string("http request failed") : context;
    if (!native_message.empty()) {
        text += ": ";
        text += native_message;
    }
    if (native_code != 0) text += fmt::format(" ({} error {})", origin.empty() ? "native" : origin, native_code);
    return text;
}

HttpRequest HttpRequest::post_json(std::string url, std::string json) {
    HttpRequest r;
    r.method = HttpMethod::post;
    r.url = std::move(url);
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = std::move(json);
    return r;
}

HttpRequest HttpRequest::post_form(std::string url, const std::vector<std::pair<std::string, std::string>>& fields) {
    HttpRequest r;
    r.method = HttpMethod::post;
    r.url = std::move(url);
    r.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    r.body = form_urlencode(fields);
    return r;
}

HttpRequest& HttpRequest::with_bearer(std::string_view token) & {
    // Appends without looking for an earlier Authorization header, so a second call leaves two.
    headers.push_back({"Authorization", fmt::format("Bearer {}", token)});
    return *this;
}

HttpRequest&& HttpRequest::with_bearer(std::string_view token) && {
    // Inside this overload *this is still an lvalue, so the call goes to the & overload above and
    // does not recurse.
    with_bearer(token);
    return std::move(*this);
}

// The first header with the name wins, whatever its case. The view points into this response and
// must not outlive it.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (iequals(h.name, name)) return std::string_view(h.value);
    }
    return std::nullopt;
}

std::expected<std::string_view, HttpError> HttpResponse::read_body() const {
    // An error while reading the body wins over the bytes that did arrive, so a partial body is
    // never taken for a whole one.
    if (body_error) return std::unexpected(*body_error);
    return std::string_view(body);
}

std::expected<std::string, HttpError> HttpResponse::read_text() const {
    auto bytes = read_body();
    if (!bytes) return std::unexpected(bytes.error());
    const auto content_type = header("Content-Type");
    // With no Content-Type or no charset the label is empty, and decode_text then goes by a byte
    // order mark or else UTF-8.
    return decode_text(*bytes, charset_of(content_type.value_or("")));
}

std::chrono::milliseconds configured_time_limit(std::chrono::milliseconds built_in) {
    const auto text = environment_setting("QUORVANE_HTTP_TIME_LIMIT_MS");
    if (!text) return built_in;
    const std::string_view s(*text);
    long long ms = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
    // The whole value must be one positive number: "1500" gives 1500 ms, while "1500ms", " 1500",
    // "0", "-5" and a number too large for long long keep the built-in limit.
    if (ec != std::errc() || end != s.data() + s.size() || ms <= 0) return built_in;
    return std::chrono::milliseconds(ms);
}

std::string_view reason_phrase(int status) {
    for (const auto& r : reasons) {
        if (r.code == status) return r.phrase;
    }
    // An empty phrase marks an unknown code; status_display tests for it.
    return {};
}

std::string status_display(int status) {
    const auto phrase = reason_phrase(status);
    // Gives "404 Not Found" for 404 and "299 <unknown status code>" for 299; shorter numbers are
    // filled with zeros to three digits.
    return fmt::format("{:03} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // Once a field is written, `out` holds at least its "=", so this test finds the first
        // field even when names and values are empty. The pairs (a, "1 2") and (b, "") give
        // "a=1+2&b=".
        if (!out.empty()) out.push_back('&');
        encode_form_component(out, name);
        out.push_back('=');
        encode_form_component(out, value);
    }
    return out;
}

std::string redact_url(std::string_view url) {
    // Cuts at whichever of "?" and "#" comes first. With neither, `cut` is npos and substr keeps
    // the whole URL.
    const auto cut = url.find_first_of("?#");
    return std::string(url.substr(0, cut));
}

namespace {

constexpr std::string_view redacted = "[redacted]";

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The characters of identifiers, base64 (both alphabets) and JWTs; "=" is no part of a run, so
// that `name=value` stays two.
bool is_run_char(char c) {
    return is_ascii_alnum(c) || c == '_' || c == '-' || c == '.' || c == '~' || c == '+' || c == '/';
}

// Takes a run for a credential by its shape alone: at least 32 characters with upper case, lower
// case and digits all present. Long words and lower-case hex digests lack one of the three and
// stay readable.
bool looks_opaque(std::string_view run) {
    if (run.size() < 32) return false;
    const auto has = [&](char first, char last) {
        return std::any_of(run.begin(), run.end(), [&](char c) { return c >= first && c <= last; });
    };
    return has('A', 'Z') && has('a', 'z') && has('0', '9');
}

bool names_a_secret(std::string_view name) {
    std::string lowered;
    lowered.reserve(name.size());
    for (char c : name) lowered += ascii_lower(c);
    // "key" must match whole, or words such as "keyboard" would count. The longer words below
    // match anywhere in the name, so "access_token" counts through "token".
    if (lowered == "key") return true;
    static constexpr std::string_view words[] = {"token",    "secret",     "password",     "passwd",
                                                 "apikey",   "api_key",    "api-key",      "signature",
                                                 "verifier", "credential", "authorization"};
    return std::any_of(std::begin(words), std::end(words),
                       [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

bool is_credential_scheme(std::string_view word) { return iequals(word, "bearer") || iequals(word, "basic"); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// After a credential scheme's word at `pos`: the blanks and the credential, masked; the end of
// what was written, or `pos` when no credential follows.
std::size_t mask_credential_after_scheme(std::string_view text, std::size_t pos, std::string& out) {
    std::size_t i = pos;
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && (is_run_char(text[i]) || text[i] == '=')) ++i;
    // Nothing has been written to `out` yet, so the caller can go on from `pos` without losing or
    // repeating text.
    if (i == pos || start == i) return pos;
    out.append(text.substr(pos, start - pos));
    out.append(redacted);
    return i;
}

// After a secret's name at `pos`: its separator (":" or "=", quotes and blanks around) and its
// value, masked; the end of what was written, or `pos` when no value follows.
std::size_t mask_value_after_name(std::string_view text, std::size_t pos, std::string& out) {
    std::size_t i = pos;
    // Steps over the closing quote of a quoted name, as in "token": "abc".
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i == text.size() || (text[i] != ':' && text[i] != '=')) return pos;
    ++i;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i == text.size()) return pos;
    if (text[i] == '"' || text[i] == '\'') {
        // A quoted value, up to its closing quote (all the rest when the text was cut inside it).
        const char quote = text[i];
        // A backslash takes the next character with it, so an escaped quote does not end the
        // value. A backslash at the very end can push `end` past the text, which is why the test
        // below is >= and returns text.size().
        std::size_t end = i + 1;
        while (end < text.size() && text[end] != quote) end += text[end] == '\\' ? 2 : 1;
        out.append(text.substr(pos, i + 1 - pos));
        out.append(redacted);
        if (end >= text.size()) return text.size();
        out += quote;
        return end + 1;
    }
    if (text[i] == '{' || text[i] == '[') return pos;  // a structure: its own fields are looked at
    std::size_t end = i;
    // An unquoted value ends at white space or at a character that closes or separates fields, so
    // "token=abc&x=1" becomes "token=[redacted]&x=1".
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
           std::string_view("&,;}])\"'<").find(text[end]) == std::string_view::npos) {
        ++end;
    }
    if (end == i) return pos;
    out.append(text.substr(pos, i - pos));
    if (is_credential_scheme(text.substr(i, end - i))) {
        // "Authorization: Bearer …": the scheme stays readable, the credential goes.
        out.append(text.substr(i, end - i));
        // The name, separator and scheme are already in `out`. If no credential follows, the call
        // returns `end`, which is just where the copied text stops.
        return mask_credential_after_scheme(text, end, out);
    }
    out.append(redacted);
    return end;
}

}  // namespace

// Splits the text into runs of is_run_char characters and copies what lies between them. A run is
// masked when it looks opaque; otherwise it is copied, and if it is a scheme or a secret's name,
// what follows it is masked. Thus "password=hunter2" becomes "password=[redacted]". `i` moves past
// exactly the input that `out` already accounts for, and the helpers keep to that by returning
// their end position.
std::string redact_secrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_run_char(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_run_char(text[end])) ++end;
        const std::string_view run = text.substr(i, end - i);
        // Tested before the words, so an opaque run that happens to contain "token" is masked, not
        // copied as a name.
        if (looks_opaque(run)) {
            out.append(redacted);
            while (end < text.size() && text[end] == '=') ++end;  // base64 padding
            i = end;
            continue;
        }
        out.append(run);
        i = end;
        if (is_credential_scheme(run)) {
            i = mask_credential_after_scheme(text, i, out);
        } else if (names_a_secret(run)) {
            i = mask_value_after_name(text, i, out);
        }
    }
    return out;
}

std::string log_excerpt(std::string_view text) {
    // Masking comes before the cut: a credential cut short could fall under the 32 characters that
    // looks_opaque asks for and stay readable.
    std::string kept = redact_secrets(text);
    if (kept.size() <= max_logged_peer_text) return kept;
    std::size_t cut = max_logged_peer_text;
    // Back to the start of the UTF-8 sequence the cut falls in.
    while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
    kept.resize(cut);
    // Added after the cut, so the result can be longer than max_logged_peer_text by the ellipsis.
    kept += "\u2026";
    return kept;
}

// Returns the first charset parameter, without its quotes but in its own case: text/html;
// Charset="UTF-8" gives "UTF-8". Without one the result is empty, which decode_text treats as no
// label.
std::string charset_of(std::string_view content_type) {
    // Parameters follow the media type, separated by ";".
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        const auto next = content_type.find(';', pos + 1);
        auto param = trim_ascii(
            content_type.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1));
        const auto eq = param.find('=');
        if (eq != std::string_view::npos && iequals(trim_ascii(param.substr(0, eq)), "charset")) {
            auto value = trim_ascii(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
        // `next` is npos after the last parameter, which ends the loop.
        pos = next;
    }
    return {};
}

std::string decode_text(std::string_view bytes, std::string_view charset_label) {
    // A byte order mark outranks the label, and is removed from the text.
    if (bytes.starts_with("\xEF\xBB\xBF")) return text::utf8_lossy(bytes.substr(3));
    // The result is used unchecked here and in the next line, so convert_to_utf8 must give a value
    // for these two labels whatever the bytes.
    if (bytes.starts_with("\xFF\xFE")) return *detail::convert_to_utf8(bytes.substr(2), "utf-16le");
    if (bytes.starts_with("\xFE\xFF")) return *detail::convert_to_utf8(bytes.substr(2), "utf-16be");
    if (const auto label = canonical_label(charset_label); label && *label != "utf-8") {
        // A label the converter cannot handle is no error: the bytes are then read as UTF-8, like
        // those with no label.
        if (auto decoded = detail::convert_to_utf8(bytes, *label)) return *std::move(decoded);
    }
    return text::utf8_lossy(bytes);
}

namespace detail {

// Every message is built from shown_url, not from `url`, so the query and fragment stay out of
// error texts. The members are initialised in the order the class declares them, so shown_url must
// be declared before the messages that use it.
RequestContext::RequestContext(std::string_view url)
    : shown_url(redact_url(url)),
      sending(fmt::format("error sending request for url ({})", shown_url)),
      invalid_url(fmt::format("invalid request url ({})", shown_url)),
      timed_out(fmt::format("request timed out for url ({})", shown_url)),
      reading_body(fmt::format("error reading response body from url ({})", shown_url)) {}

HttpError make_error(HttpError::Kind kind, std::string context, std::string message, int code, std::string origin) {
    HttpError e;
    e.kind = kind;
    e.origin = std::move(origin);
    e.native_code = code;
    e.native_message = std::move(message);
    e.context = std::move(context);
    return e;
}

// NUL counts as well, though it breaks no line: C interfaces would end the text there.
bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

HttpError unsupported_scheme(const RequestContext& context, std::string_view scheme) {
    return make_error(HttpError::Kind::invalid_request, context.invalid_url,
                      fmt::format("unsupported scheme \"{}\"", scheme));
}

// No value means the header may be sent. The name must not be empty or hold a colon, because the
// first colon on the line is what separates it from the value.
std::optional<HttpError> check_header(const HttpHeader& header, const RequestContext& context) {
    if (!header.name.empty() && !has_line_break(header.name) && header.name.find(':') == std::string::npos &&
        !has_line_break(header.value))
        return std::nullopt;
    // A name that would break the line is not repeated in the message.
    return make_error(HttpError::Kind::invalid_request, context.sending,
                      fmt::format("invalid value for header \"{}\"", has_line_break(header.name) ? "?" : header.name));
}

// Splits at the first colon, so a value may hold more: "Date: 10:30" gives "Date" and "10:30". A
// line without a colon, such as a status line, gives nothing. Only spaces and tabs are trimmed
// from the value, so the caller has to remove the line ending first.
std::optional<HttpHeader> parse_header_line(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return HttpHeader{std::string(line.substr(0, colon)), std::string(value)};
}

// The number shown is the limit, not the size of the body.
std::string body_too_large(std::size_t max_body_bytes) {
    return fmt::format("response body larger than {} bytes", max_body_bytes);
}

}  // namespace detail

}  // namespace quorvane::support
