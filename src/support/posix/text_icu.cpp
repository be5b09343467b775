#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <memory>

#include "support/panic.h"
#include "support/text.h"

namespace quorvane::support::text {

namespace {

struct CaseMapDeleter {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

namespace {

// Lower-cases `utf8` (valid, at most a few MiB) and appends the result to `out`.
void append_lower(const UCaseMap* map, std::string_view utf8, std::string& out) {
    // Lower-casing grows text by at most a factor of three (U+0130 gives three bytes from two).
    const std::size_t start = out.size();
    out.resize(start + utf8.size() * 3 + 4);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = ucasemap_utf8ToLower(map, out.data() + start, static_cast<int32_t>(out.size() - start),
                                                 utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) panic("ucasemap_utf8ToLower failed: {}", u_errorName(status));
    out.resize(start + static_cast<std::size_t>(written));
}

}  // namespace

std::string to_lower(std::string_view utf8) {
    std::string repaired;
    if (!is_valid_utf8(utf8)) {
        repaired = utf8_lossy(utf8);
        utf8 = repaired;
    }
    if (utf8.empty()) return {};

    UErrorCode status = U_ZERO_ERROR;
    // The root locale: no language-specific rules (no Turkish dotless i); Final_Sigma applies.
    std::unique_ptr<UCaseMap, CaseMapDeleter> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    if (U_FAILURE(status)) panic("ucasemap_open failed: {}", u_errorName(status));

    // ICU takes 32-bit lengths: very long texts go in pieces cut between scalar values.
    constexpr std::size_t piece = std::size_t{16} << 20;
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        std::size_t cut = std::min(piece, utf8.size());
        while (cut < utf8.size() && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
        append_lower(map.get(), utf8.substr(0, cut), out);
        utf8.remove_prefix(cut);
    }
    return out;
}

bool is_white_space(char32_t scalar) {
    return scalar <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(scalar)) != 0;
}

}  // namespace quorvane::support::text
