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

}  // namespace quorvane::shell
