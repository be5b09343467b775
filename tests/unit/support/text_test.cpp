/*
 * Pins down the text helpers with literal bytes: conversion between UTF-8 and UTF-16, validation,
 * lower-casing, white space and cutting by scalar. Inputs and expected results are mostly written
 * as hex escapes, so a failure points at exact bytes. Malformed input is expected to come back as
 * U+FFFD and not as an error. The tests share only the constant `fffd` and can run in any order.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::support::text {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf16, ConvertsPairsAndReplacesLoneSurrogates) {
    EXPECT_EQ(utf16_to_utf8(u"C:\\Users\\Zo\u00eb"), "C:\\Users\\Zo\xC3\xAB");
    EXPECT_EQ(utf16_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    const char16_t lone_high[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(utf16_to_utf8(lone_high), "a" + fffd + "b");
    const char16_t lone_low[] = {0xDC00, u'x', 0};
    EXPECT_EQ(utf16_to_utf8(lone_low), fffd + "x");
    const char16_t high_at_end[] = {u'x', 0xDBFF, 0};
    EXPECT_EQ(utf16_to_utf8(high_at_end), "x" + fffd);
    // A low surrogate followed by a high one forms no pair, so each unit is replaced separately.
    const char16_t reversed_pair[] = {0xDE00, 0xD83D, 0};
    EXPECT_EQ(utf16_to_utf8(reversed_pair), fffd + fffd);
}

TEST(Utf16, RoundTripsAndReplacesInvalidUtf8) {
    // One scalar of each UTF-8 length, from one byte to four; the last needs a surrogate pair in
    // UTF-16.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(utf8_to_utf16(text), u"a\u00e9\u20ac\U0001F600");
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // "\xFFb" would be read as a single escape.
    EXPECT_EQ(utf8_to_utf16("a\xFF"
                            "b"),
              u"a\uFFFDb");
}

TEST(Utf8, ValidationAndLossyDecodingByMaximalSubparts) {
    // The second sequence is U+10FFFF, the last valid scalar; the next line goes one beyond it.
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF4\x8F\xBF\xBF"));
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));          // overlong
    // E2 opens a three-byte sequence that ends after two bytes, so the valid prefix stops before
    // it, at offset 2.
    EXPECT_EQ(valid_utf8_prefix("ab\xE2\x82"), 2u);
    // One replacement per maximal subpart, as browsers and Rust decode.
    EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98"
                         "b"),
              "a" + fffd + "b");
    // C0 can never begin a sequence and AF is a continuation byte with nothing to continue, so
    // each counts alone.
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), fffd + fffd);
    // After ED only 80 to 9F may follow. A0 therefore does not extend it, and the three bytes give
    // three replacements, not one.
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), fffd + fffd + fffd);
    // The stray FF gives one replacement and the cut-off E2 82 gives one for both of its bytes.
    EXPECT_EQ(utf8_lossy("\xE2\x82\xAC\xFF\xE2\x82"), "\xE2\x82\xAC" + fffd + fffd);
}

TEST(ToLower, FullMappingOfNonAscii) {
    EXPECT_EQ(to_lower("\xC3\x80\xC3\x89"), "\xC3\xA0\xC3\xA9");  // ÀÉ -> àé
    // One scalar becomes two and two bytes become three, so the result cannot be written over the
    // input in place.
    EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");                 // İ -> i + U+0307
    EXPECT_EQ(to_lower("C:\\PROGRAM FILES\\QUORVANE.EXE"), "c:\\program files\\quorvane.exe");
    // Sigma depends on its position: at the end of a word it becomes CF 82, elsewhere it would be
    // CF 83.
    EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
              "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");                                // ΟΔΟΣ -> οδος (final sigma)
    EXPECT_EQ(to_lower("\xD0\x9F\xD0\xA0\xD0\x98"), "\xD0\xBF\xD1\x80\xD0\xB8");  // ПРИ -> при
    EXPECT_EQ(to_lower("\xF0\x90\x90\x80"), "\xF0\x90\x90\xA8");                  // Deseret 𐐀 -> 𐐨
    EXPECT_EQ(to_lower(""), "");
    EXPECT_EQ(to_lower("A\xFF"), "a" + fffd);
}

TEST(ToLower, VeryLongTextKeepsEveryScalar) {
    std::string text;
    for (int i = 0; i < 9'000'000; ++i) text += "\xC3\x89";  // 18 MB of É
    const std::string lower = to_lower(text);
    // É and é both take two bytes, so equal sizes mean that nothing was dropped or added.
    ASSERT_EQ(lower.size(), text.size());
    EXPECT_EQ(lower.find("\xC3\x89"), std::string::npos);
    EXPECT_TRUE(is_valid_utf8(lower));
    EXPECT_EQ(lower.substr(lower.size() - 2), "\xC3\xA9");
}

TEST(WhiteSpace, PropertyAndTrimming) {
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                       U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    }
    // Near misses: invisible characters without the White_Space property, the null character, and
    // a value above the last code point.
    for (char32_t c : {U'a', U'\u200B', U'\u180E', U'\uFEFF', U'\0', char32_t{0x110000}}) {
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
    }
    EXPECT_EQ(trim("\xC2\xA0 Region 1\t\xE3\x80\x80"), "Region 1");
    EXPECT_EQ(trim_start("\xE3\x80\x80x "), "x ");
    EXPECT_EQ(trim_end(" x\xC2\xA0"), " x");
    EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80 "), "");
    EXPECT_EQ(trim("a \xC2\xA0 b"), "a \xC2\xA0 b");
    EXPECT_EQ(trim("\xE2\x80\x8B"
                   "a"),
              "\xE2\x80\x8B"
              "a");  // zero-width space is not white space
}

TEST(Scalars, CountAndTruncateWithoutSplittingSequences) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    // The text has 1 + 2 + 3 + 4 + 1 = 11 bytes but five scalars, so a count of bytes would fail
    // here.
    EXPECT_EQ(count_scalars(text), 5u);
    EXPECT_EQ(truncate_scalars(text, 0), "");
    EXPECT_EQ(truncate_scalars(text, 2), "a\xC3\xA9");
    EXPECT_EQ(truncate_scalars(text, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(truncate_scalars(text, 300), text);
    EXPECT_EQ(to_scalars(text), U"a\u00E9\u20AC\U0001F600z");
    EXPECT_EQ(to_scalars("a\xFF"), U"a\uFFFD");
}

TEST(WhiteSpace, CollapsedToSingleSpaces) {
    EXPECT_EQ(collapse_white_space("  Save \n \t all\u3000 "), "Save all");
    // A run of different white space, here a no-break space and a line separator, becomes one
    // plain space.
    EXPECT_EQ(collapse_white_space("a\u00A0\u2028b"), "a b");
    EXPECT_EQ(collapse_white_space(" \t "), "");
    EXPECT_EQ(collapse_white_space("a\u200Bb"), "a\u200Bb");  // zero-width space stays
}

}  // namespace
}  // namespace quorvane::support::text
