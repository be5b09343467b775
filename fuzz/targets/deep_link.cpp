// Deep links: the action and the query pairs.
#include <fuzzer/FuzzedDataProvider.h>

#include "deeplink/link_handler.h"
#include "fuzz_check.h"
#include "support/text.h"

namespace deeplink = quorvane::deeplink;
namespace text = quorvane::support::text;
using quorvane::fuzz::shown;

namespace {

// Takes arbitrary text as a link, so it checks only what can be told from the text itself, not
// which action or pairs were meant.
void check_link(std::string_view url) {
    const std::string action = deeplink::deep_link_action(url);
    FUZZ_CHECK(action.find_first_of("/?") == std::string::npos, "action {} of {} holds a separator", shown(action),
               shown(url));
    for (char c : action) FUZZ_CHECK(c < 'A' || c > 'Z', "action {} is not lower case", shown(action));
    FUZZ_CHECK(action.size() <= url.size(), "action longer than the link");

    const auto question = url.find('?');
    const auto pairs = deeplink::deep_link_query(url);
    if (question == std::string_view::npos) {
        FUZZ_CHECK(pairs.empty(), "pairs without a query in {}", shown(url));
    } else {
        // The query starts after the first question mark and later ones belong to it: "a?b=1?c"
        // has the query "b=1?c".
        FUZZ_CHECK(pairs == deeplink::parse_query_pairs(url.substr(question + 1)), "query of {} read differently",
                   shown(url));
    }
    for (const auto& [key, value] : pairs) {
        // Keys are held only to having no separators, while values must also be valid UTF-8.
        FUZZ_CHECK(key.find_first_of("&=") == std::string::npos, "key {} holds a separator", shown(key));
        FUZZ_CHECK(text::is_valid_utf8(value), "value {} is not UTF-8", shown(value));
    }
}

// Pairs written with every value byte percent-encoded read back as written (values as UTF-8).
void check_round_trip(FuzzedDataProvider& provider) {
    deeplink::QueryPairs written;
    std::string query;
    while (provider.remaining_bytes() > 0 && written.size() < 16) {
        std::string key = provider.ConsumeRandomLengthString(16);
        // A separator inside a key would split the pair. The key goes into the query unencoded and
        // is expected back byte for byte, even if it holds a percent sign.
        std::erase_if(key, [](char c) { return c == '&' || c == '='; });
        if (key.empty()) key = "k";
        const std::string value = provider.ConsumeRandomLengthString(64);
        // The doubled separator leaves an empty piece between two pairs, which must not be read as
        // a pair.
        if (!query.empty()) query += provider.ConsumeBool() ? "&" : "&&";
        query += key + "=";
        for (unsigned char c : value) {
            // Either case of hex digits has to decode alike: a slash may be written %2F or %2f.
            query += provider.ConsumeBool() ? fmt::format("%{:02X}", c) : fmt::format("%{:02x}", c);
        }
        written.emplace_back(std::move(key), text::utf8_lossy(value));
    }
    const auto read = deeplink::parse_query_pairs(query);
    FUZZ_CHECK(read == written, "query {} read differently", shown(query));
    FUZZ_CHECK(deeplink::deep_link_query("quorvane://auth?" + query) == written, "link query read differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = quorvane::fuzz::text_of(data, size);
    check_link(input);
    // The same bytes are used twice, first as a link and then as the choices that build a
    // well-formed query.
    FuzzedDataProvider provider(data, size);
    check_round_trip(provider);
    return 0;
}
