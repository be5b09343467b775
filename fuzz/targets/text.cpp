// UTF-8 validation and lossy decoding, UTF-8 <-> UTF-16, lower-casing, trimming, truncation.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "support/text.h"

namespace text = quorvane::support::text;
using quorvane::fuzz::shown;

namespace {

// Walks the units once and stops at the first surrogate without a partner. A high one (D800 to
// DBFF) must be followed directly by a low one (DC00 to DFFF).
bool has_unpaired_surrogate(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                // Steps over the low half as well, or the next round would report it as unpaired:
                // D83D DE00 is one pair.
                ++i;
                continue;
            }
            return true;
        }
        if (u >= 0xDC00 && u <= 0xDFFF) return true;
    }
    return false;
}

void check_utf8(std::string_view input) {
    const bool valid = text::is_valid_utf8(input);
    const std::size_t prefix = text::valid_utf8_prefix(input);
    // The prefix covers the whole input exactly when the input is valid; for "ab" followed by the
    // byte FF it must be 2 of 3 bytes.
    FUZZ_CHECK(valid == (prefix == input.size()), "valid_utf8_prefix disagrees with is_valid_utf8");
    FUZZ_CHECK(text::is_valid_utf8(input.substr(0, prefix)), "valid prefix of {} is not valid", shown(input));

    const std::string lossy = text::utf8_lossy(input);
    FUZZ_CHECK(text::is_valid_utf8(lossy), "utf8_lossy gave invalid UTF-8 for {}", shown(input));
    if (valid) FUZZ_CHECK(lossy == input, "utf8_lossy changed valid text {}", shown(input));
    FUZZ_CHECK(lossy.starts_with(input.substr(0, prefix)), "utf8_lossy changed the valid prefix");
    // Counting on invalid input must treat each malformed part as the one replacement character
    // that the lossy text holds there, so both counts agree without decoding first.
    FUZZ_CHECK(text::count_scalars(input) == text::count_scalars(lossy),
               "count_scalars differs from the replaced text's for {}", shown(input));

    // UTF-16 and back gives the lossy UTF-8 text.
    const std::u16string units = text::utf8_to_utf16(input);
    FUZZ_CHECK(!has_unpaired_surrogate(units), "utf8_to_utf16 made an unpaired surrogate from {}", shown(input));
    FUZZ_CHECK(text::utf16_to_utf8(units) == lossy, "UTF-16 round trip of {} differs", shown(input));

    const std::string lower = text::to_lower(input);
    FUZZ_CHECK(text::is_valid_utf8(lower), "to_lower gave invalid UTF-8 for {}", shown(input));

    if (valid) {
        const std::string_view trimmed = text::trim(input);
        FUZZ_CHECK(trimmed == text::trim_end(text::trim_start(input)), "trim differs from its halves");
        FUZZ_CHECK(text::trim(trimmed) == trimmed, "trim is not idempotent on {}", shown(input));
        FUZZ_CHECK(text::is_valid_utf8(trimmed), "trim split a sequence of {}", shown(input));
        // The result must be a view into the input, not merely equal text. An empty result is
        // exempt, since its pointer need not lie inside.
        FUZZ_CHECK(trimmed.empty() || (trimmed.data() >= input.data() &&
                                       trimmed.data() + trimmed.size() <= input.data() + input.size()),
                   "trim gave text outside its input");
    }
}

void check_truncation(std::string_view input, std::size_t max_scalars) {
    const std::string_view kept = text::truncate_scalars(input, max_scalars);
    FUZZ_CHECK(input.starts_with(kept), "truncate_scalars gave no prefix");
    const std::size_t total = text::count_scalars(input);
    // A limit above the length keeps everything: 3 scalars with a limit of 64 stay 3, and with a
    // limit of 2 become 2.
    FUZZ_CHECK(text::count_scalars(kept) == std::min(total, max_scalars), "truncated {} to {} scalars, kept {}",
               shown(input), max_scalars, text::count_scalars(kept));
    if (text::is_valid_utf8(input)) FUZZ_CHECK(text::is_valid_utf8(kept), "truncation split a sequence");
}

void check_utf16(std::u16string_view units) {
    const std::string utf8 = text::utf16_to_utf8(units);
    FUZZ_CHECK(text::is_valid_utf8(utf8), "utf16_to_utf8 gave invalid UTF-8");
    const std::u16string back = text::utf8_to_utf16(utf8);
    if (!has_unpaired_surrogate(units)) FUZZ_CHECK(back == units, "UTF-16 round trip changed valid units");
    // Holds for broken input too: an unpaired surrogate must come back as exactly one unit, so the
    // length stays even where the content changes.
    FUZZ_CHECK(back.size() == units.size(), "UTF-16 round trip changed the length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = quorvane::fuzz::text_of(data, size);
    check_utf8(input);
    // An odd last byte is left out, so 5 bytes give 2 units.
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The low byte comes first, whatever the machine's byte order: the bytes 3D D8 give D83D.
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    check_utf16(units);
    // Reads the same bytes a second time, now split into a limit and a text.
    FuzzedDataProvider provider(data, size);
    const std::size_t max_scalars = provider.ConsumeIntegralInRange<std::size_t>(0, 64);
    // The lossy text is a temporary that lives until the call returns, which is long enough for
    // the views taken inside.
    check_truncation(text::utf8_lossy(provider.ConsumeRemainingBytesAsString()), max_scalars);
    // The raw input may be invalid UTF-8, so this also covers truncation of malformed text, with
    // limits from 0 to 16.
    check_truncation(input, size % 17);
    return 0;
}
