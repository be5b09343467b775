// Absolute URLs as the deep-link service and the URL opener read them.
#include "shell/url.h"
#include "fuzz_check.h"

using quorvane::fuzz::shown;
using quorvane::shell::parse_url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = quorvane::fuzz::text_of(data, size);
    const auto url = parse_url(input);
    if (!url) {
        FUZZ_CHECK(!url.error().empty(), "no reason given for refusing {}", shown(input));
        return 0;
    }
    FUZZ_CHECK(!url->scheme.empty() && url->text.starts_with(url->scheme + ":"),
               "text {} does not start with {}:", shown(url->text), url->scheme);
    for (char c : url->scheme) {
        FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.',
                   "scheme {} of {} holds {:?}", shown(url->scheme), shown(input), c);
    }
    // The serialized form is plain printable ASCII without spaces...
    for (unsigned char c : url->text) {
        FUZZ_CHECK(c > 0x20 && c < 0x7F, "text {} of {} holds byte {:#04x}", shown(url->text), shown(input), c);
    }
    // ...and parsing it gives it back unchanged.
    const auto again = parse_url(url->text);
    FUZZ_CHECK(again.has_value(), "own text {} refused: {}", shown(url->text), again.error());
    FUZZ_CHECK(again->text == url->text && again->scheme == url->scheme, "own text {} parses as {}", shown(url->text),
               shown(again->text));
    return 0;
}
