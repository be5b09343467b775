// Text handling: UTF-8 validation and lossy decoding, UTF-16 <-> UTF-8, Unicode lower-casing,
// the White_Space property and trimming, and counting or truncating by scalar values.
//
// All text is UTF-8 in std::string. Lossy conversions replace each invalid sequence with U+FFFD
// following the Unicode "maximal subpart" practice (the same result as Rust's
// String::from_utf8_lossy and the WHATWG decoder).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::support::text {

inline constexpr char32_t replacement_character = U'\uFFFD';

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// Offset of the first byte of the first invalid sequence, or bytes.size() when valid.
[[nodiscard]] std::size_t valid_utf8_prefix(std::string_view bytes);
// The bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view units);
// UTF-16 to UTF-8; none when the units hold an unpaired surrogate.
[[nodiscard]] std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units);
// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view utf8);

// Appends the UTF-8 form of `scalar`; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t scalar);

// Full Unicode lower-case mapping, independent of any locale ("İ" becomes "i̇", final sigma
// becomes "ς"). Invalid UTF-8 is replaced by U+FFFD first.
[[nodiscard]] std::string to_lower(std::string_view utf8);

// The Unicode White_Space property (tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
[[nodiscard]] bool is_white_space(char32_t scalar);

// `utf8` without White_Space scalars at the start, at the end, or at both ends. The input must be
// valid UTF-8 for a meaningful result; invalid bytes are never trimmed.
[[nodiscard]] std::string_view trim_start(std::string_view utf8);
[[nodiscard]] std::string_view trim_end(std::string_view utf8);
[[nodiscard]] std::string_view trim(std::string_view utf8);
// `utf8` split at runs of White_Space and joined with single spaces (so the ends are trimmed too).
[[nodiscard]] std::string collapse_white_space(std::string_view utf8);

// The scalar values of `utf8`, each invalid sequence read as U+FFFD.
[[nodiscard]] std::u32string to_scalars(std::string_view utf8);

// Number of scalar values (each invalid sequence counts as one, as utf8_lossy replaces it).
[[nodiscard]] std::size_t count_scalars(std::string_view utf8);
// The first `max_scalars` scalar values of `utf8` (all of it when shorter); never splits a
// multi-byte sequence.
[[nodiscard]] std::string_view truncate_scalars(std::string_view utf8, std::size_t max_scalars);

}  // namespace quorvane::support::text
