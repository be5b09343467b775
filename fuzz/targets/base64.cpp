// Base64, standard and URL-safe.
#include "support/base64.h"
#include "fuzz_check.h"

namespace base64 = quorvane::support::base64;
using quorvane::fuzz::shown;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = quorvane::fuzz::text_of(data, size);
    const quorvane::support::ByteView bytes(data, size);

    // Encoding reads back as the same bytes.
    const auto standard = base64::decode(base64::encode(bytes));
    FUZZ_CHECK(standard && standard->size() == size && std::equal(standard->begin(), standard->end(), data),
               "standard round trip lost bytes");
    const auto url_safe = base64::decode_url_safe(base64::encode_url_safe(bytes));
    FUZZ_CHECK(url_safe && url_safe->size() == size && std::equal(url_safe->begin(), url_safe->end(), data),
               "URL-safe round trip lost bytes");

    // Decoding is strict, so each decoded text is the one encoding of its bytes.
    if (const auto decoded = base64::decode(input)) {
        FUZZ_CHECK(base64::encode(*decoded) == input, "accepted non-canonical standard text {}", shown(input));
    }
    if (const auto decoded = base64::decode_url_safe(input)) {
        FUZZ_CHECK(base64::encode_url_safe(*decoded) == input, "accepted non-canonical URL-safe text {}", shown(input));
    }
    return 0;
}
