#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <memory>

#include "support/panic.h"
#include "support/text.h"

namespace quorvane::support::text {

namespace {

struct CaseMapDeleter {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

std::string to_lower(std::string_view utf8) {
  std::string repaired;
  if (!is_valid_utf8(utf8)) {
    repaired = utf8_lossy(utf8);
    utf8 = repaired;
  }
  if (utf8.empty()) return {};

  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no language-specific rules (no Turkish dotless i), Final_Sigma applies.
  std::unique_ptr<UCaseMap, CaseMapDeleter> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status)) panic("ucasemap_open failed: {}", u_errorName(status));

  // Lower-casing grows text by at most a factor of three (U+0130 gives three bytes from two).
  std::string out(utf8.size() * 3 + 4, '\0');
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                         utf8.data(), length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(written), '\0');
    status = U_ZERO_ERROR;
    written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                   utf8.data(), length, &status);
  }
  if (U_FAILURE(status)) panic("ucasemap_utf8ToLower failed: {}", u_errorName(status));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

bool is_white_space(char32_t scalar) {
  return scalar <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(scalar)) != 0;
}

}  // namespace quorvane::support::text
