// Absolute URLs as the deep-link service and the URL opener read them.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvane::shell {

struct ParsedUrl {
    std::string scheme;  // lower case, without ":"
    std::string text;    // the whole URL with the scheme in lower case (serialized form)
};

// Parses an absolute URL: leading and trailing C0 controls and spaces are dropped, tabs and line
// breaks removed (as browsers do); the scheme must start with a letter and hold only letters,
// digits, "+", "-" and "."; a "//" authority may not hold spaces or "\"; the rest may not hold
// spaces or control characters. Characters outside ASCII are percent-encoded in the text.
[[nodiscard]] std::expected<ParsedUrl, std::string> parse_url(std::string_view text);

// The host of a parsed URL's authority, without user information and port; empty without one.
[[nodiscard]] std::string_view host_of(const ParsedUrl& url);
// "localhost", or an address of 127.0.0.0/8 in plain dotted-quad form (no leading zeros, which
// URL readers take as octal). The reader takes no IPv6 literals, so "[::1]" is none.
[[nodiscard]] bool is_loopback_host(std::string_view host);
// Whether the program fetches or opens the URL as a web address: https with a host, or plain
// http on this machine's loopback, where local test servers and the stand-in service run.
[[nodiscard]] bool is_secure_web_url(const ParsedUrl& url);

}  // namespace quorvane::shell
