// The web service's API replies: a 2xx body read as JSON, and the error of any other status.
#include "api/api_client.h"
#include "fuzz_check.h"
#include "support/text.h"

namespace api = quorvane::api;
namespace support = quorvane::support;
namespace text = quorvane::support::text;
using quorvane::fuzz::shown;

namespace {

// The input is a reply: a first line "[!]<status> [<content type>]" ("!" when the body was cut
// short), then the body.
support::HttpResponse reply_of(std::string_view input) {
    support::HttpResponse reply;
    const std::size_t newline = input.find('\n');
    std::string_view head = input.substr(0, newline);
    // Without a newline the whole input is the head and the body is empty.
    reply.body = newline == std::string_view::npos ? std::string() : std::string(input.substr(newline + 1));
    if (head.starts_with('!')) {
        head.remove_prefix(1);
        reply.body_error = support::HttpError{support::HttpError::Kind::timeout, "curl", 28, "Timeout was reached",
                                              "error decoding response body"};
    }
    const std::size_t space = head.find(' ');
    int status = 0;
    // At most three characters before the space count, and a character that is no digit counts as
    // 0: "4x1" gives 401.
    for (char c : head.substr(0, std::min<std::size_t>(space, 3))) {
        status = status * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
    }
    // Values under 100 are lifted into the three-digit range, so "7" becomes 107 and an empty head
    // 100. The status is thus between 100 and 999.
    reply.status = status >= 100 ? status : 100 + status;
    if (space != std::string_view::npos) reply.headers.push_back({"Content-Type", std::string(head.substr(space + 1))});
    return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvane::fuzz::quiet_logging();
    const support::HttpResponse reply = reply_of(quorvane::fuzz::text_of(data, size));

    // Text of any charset comes out as UTF-8.
    const auto decoded = reply.read_text();
    // The body error alone decides whether read_text succeeds; odd bytes or an unknown charset
    // must not make it fail.
    FUZZ_CHECK(decoded.has_value() == !reply.body_error.has_value(), "read_text disagrees with the body error");
    if (decoded) FUZZ_CHECK(text::is_valid_utf8(*decoded), "read_text gave invalid UTF-8 for {}", shown(reply.body));

    if (reply.is_success()) {
        const auto value = api::read_json_reply(reply);
        if (reply.body_error) {
            FUZZ_CHECK(!value.has_value(), "a cut-short body was read");
        } else {
            // The reply reader may be neither laxer nor stricter than the parser: it has to accept
            // exactly the bodies that json::parse accepts.
            FUZZ_CHECK(value.has_value() == support::json::parse(reply.body).has_value(),
                       "reply reading differs from the strict parser for {}", shown(reply.body));
        }
        if (!value) FUZZ_CHECK(!value.error().empty(), "no reason given for an unreadable reply");
        return 0;
    }

    // Successful replies have returned above, so only other statuses reach the error mapping.
    const api::ApiError error = api::api_error_from_response(reply);
    if (reply.status == 401 || reply.status == 403) {
        FUZZ_CHECK(std::holds_alternative<api::Unauthorized>(error), "status {} is not unauthorized", reply.status);
        return 0;
    }
    // This comes before std::get, which would throw on the other alternative instead of reporting
    // the status.
    FUZZ_CHECK(std::holds_alternative<api::Failed>(error), "status {} counted as unauthorized", reply.status);
    const std::string& message = std::get<api::Failed>(error).message;
    // The head is rebuilt here on its own, and its length is then used to find where the body's
    // text begins.
    const std::string head = "Request failed with status " + support::status_display(reply.status);
    FUZZ_CHECK(message.starts_with(head), "message {} does not name status {}", shown(message), reply.status);
    FUZZ_CHECK(text::is_valid_utf8(message), "message {} is not UTF-8", shown(message));
    // The body's text is shown trimmed and at most 300 scalar values long (then an ellipsis).
    FUZZ_CHECK(text::count_scalars(message) <= text::count_scalars(head) + 2 + 300 + 1, "message too long: {}",
               message.size());
    // A message equal to the head shows no body. Otherwise two characters separate the head from
    // the body's text, which are the 2 in the length limit above; the 1 there is the ellipsis.
    if (message.size() > head.size()) {
        const std::string_view shown_body = std::string_view(message).substr(head.size() + 2);
        FUZZ_CHECK(!shown_body.empty() && text::trim(shown_body) == shown_body, "body shown untrimmed: {}",
                   shown(message));
    }
    return 0;
}
