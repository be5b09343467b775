/*
 * Runs JSON text through the strict parser, the typed value readers, the record readers and the
 * writers, and compares results and error texts with fixed expectations. Text first becomes a
 * Value through parse; a reader then turns that Value into a C++ value or an error carrying a path
 * and a message. The record tests use small structs whose read functions pass each field through a
 * RecordReader and let finish choose between record and error. The writing tests go the other way
 * and feed some output back into parse, so the two directions are held to the same format. The
 * table-driven suites share one test body per table, so a new edge case usually needs just one
 * more row.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::support::json {
namespace {

// ---------------------------------------------------------------------------------------------
// parse

struct ParseCase {
    // Becomes part of the GoogleTest test name through the lambda at the end of the table, so it
    // must be unique there and hold only letters, digits and underscores.
    std::string name;
    // A std::string rather than a C string, because some rows carry NUL bytes inside the text.
    std::string text;
    bool accepted;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
    // raw bytes of the struct.
    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// On a mismatch the output shows what was learned: the parsed value if the text was taken, the
// error message if it was refused.
TEST_P(ParseTest, AcceptsOrRejects) {
    const ParseCase& c = GetParam();
    const auto result = parse(c.text);
    EXPECT_EQ(result.has_value(), c.accepted) << (result ? result->dump() : result.error().message());
}

// Rows with a NUL pass an explicit length, since construction from a plain literal stops at the
// first NUL: "0\0x" with length 3 keeps all three bytes. In the non-ASCII row the letter e is
// written \x65, because a hex escape swallows following hex digits and "\x9Fe" would be one
// oversized escape. The last two rows pin the nesting limit: 128 open brackets pass, 129 fail.
// Duplicate keys count per object, so siblings may both use "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(
        ParseCase{"object", R"({"a": 1, "b": [true, null, "x"]})", true},
        ParseCase{"surrounding_white_space", " \t\r\n{}\n\r\t ", true}, ParseCase{"scalar_top_value", "42", true},
        ParseCase{"non_ascii_string", "\"Gr\xC3\xBC\xC3\x9F\x65 \xE2\x9C\x93 \xF0\x9F\x98\x80\"", true},
        ParseCase{"escaped_surrogate_pair", R"("\ud83d\ude00")", true}, ParseCase{"empty_text", "", false},
        ParseCase{"white_space_only", "  ", false}, ParseCase{"trailing_text", R"({"a":1} x)", false},
        ParseCase{"second_value", "{} {}", false}, ParseCase{"trailing_comma", "[1,]", false},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", false},
        ParseCase{"invalid_utf8_in_string", "\"\xC3\x28\"", false}, ParseCase{"overlong_utf8", "\"\xC0\xAF\"", false},
        ParseCase{"utf8_surrogate", "\"\xED\xA0\x80\"", false}, ParseCase{"truncated_utf8", "\"\xE2\x9C\"", false},
        ParseCase{"lone_surrogate_escape", R"("\ud800")", false},
        ParseCase{"duplicate_top_key", R"({"a":1,"a":2})", false},
        ParseCase{"duplicate_nested_key", R"({"a":[{"b":1,"c":2,"b":3}]})", false},
        ParseCase{"duplicate_key_in_unknown_member", R"({"x":{"y":null,"y":null}})", false},
        ParseCase{"same_key_in_sibling_objects", R"([{"a":1},{"a":2}])", true},
        ParseCase{"single_quotes", "{'a':1}", false}, ParseCase{"comment", "{} // no", false},
        ParseCase{"nan_literal", "NaN", false}, ParseCase{"leading_zero", "01", false},
        ParseCase{"control_character_in_string", "\"a\x01\"", false},
        ParseCase{"nul_then_junk_after_value", std::string("0\0x", 3), false},
        ParseCase{"nul_after_object", std::string("{}\0", 3), false},
        ParseCase{"nul_in_string", std::string("\"a\0b\"", 5), false},
        ParseCase{"escaped_nul_in_string", R"("a\u0000b")", true},
        ParseCase{"nesting_at_limit", std::string(128, '[') + std::string(128, ']'), true},
        ParseCase{"nesting_too_deep", std::string(129, '[') + std::string(129, ']'), false}),
    [](const auto& info) { return info.param.name; });

// The integer readers depend on this split: 3.0 and 1e2 are whole numbers but keep their float
// kind, which is how those readers can refuse them. 18446744073709551615 is the largest unsigned
// 64-bit value, and one more falls over into a float instead of failing to parse.
TEST(Parse, KeepsIntegersAndFloatsApart) {
    const auto value = parse(R"([1, -1, 18446744073709551615, 18446744073709551616, 3.0, 1e2])");
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE((*value)[0].is_number_integer());
    EXPECT_TRUE((*value)[1].is_number_integer());
    EXPECT_TRUE((*value)[2].is_number_unsigned());
    EXPECT_TRUE((*value)[3].is_number_float());  // beyond 64 bits
    EXPECT_TRUE((*value)[4].is_number_float());
    EXPECT_TRUE((*value)[5].is_number_float());
}

TEST(Parse, ErrorsSayWhatAndWhere) {
    // The faulty object is the second in the list, and path indexes start at zero, hence list[1].
    const auto duplicate = parse(R"({"list":[{"k":1},{"k":1,"k":2}]})");
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error().message(), R"(list[1]: duplicate key "k")");

    const auto bom = parse("\xEF\xBB\xBF{}");
    ASSERT_FALSE(bom.has_value());
    EXPECT_EQ(bom.error().message(), "byte-order mark before the JSON value");

    // Byte offsets start at zero and count the opening quote: quote 0, a 1, b 2, the bad byte 3.
    const auto utf8 = parse("\"ab\xFF\"");
    ASSERT_FALSE(utf8.has_value());
    EXPECT_EQ(utf8.error().message(), "invalid UTF-8 at byte 3");

    const auto trailing = parse("{} x");
    ASSERT_FALSE(trailing.has_value());
    // Columns start at one, unlike the byte offset above: two braces, a space, then x in column 4.
    // Just this part of the message is fixed here, so the rest may be reworded.
    EXPECT_NE(trailing.error().message().find("line 1, column 4"), std::string::npos) << trailing.error().message();
    // The JSON library opens its exception texts with this tag; it must not reach callers of
    // parse.
    EXPECT_EQ(trailing.error().message().find("[json.exception"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// value readers

struct IntegerCase {
    std::string text;
    // Each optional holds the value the reader of that width must return, or nothing where it must
    // refuse. One text goes through all three readers.
    std::optional<std::uint32_t> as_u32;
    std::optional<std::int64_t> as_i64;
    std::optional<std::uint64_t> as_u64;
};

class IntegerReaderTest : public ::testing::TestWithParam<IntegerCase> {};

// Drops the error so that a Result can be compared directly with the optional in the table. Error
// texts are checked in separate tests.
template <class T>
std::optional<T> ok_or_none(const Result<T>& r) {
    return r ? std::optional<T>(*r) : std::nullopt;
}

// Every row must be valid JSON, even those which all three readers refuse, because the assertion
// on the parse stops the test before the value is dereferenced.
TEST_P(IntegerReaderTest, ChecksTypeAndRange) {
    const IntegerCase& c = GetParam();
    const auto value = parse(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(ok_or_none(read_u32(*value)), c.as_u32) << c.text;
    EXPECT_EQ(ok_or_none(read_i64(*value)), c.as_i64) << c.text;
    EXPECT_EQ(ok_or_none(read_u64(*value)), c.as_u64) << c.text;
}

// Converts to an empty optional of whichever integer type the column has.
constexpr auto none = std::nullopt;

// The rows sit on both sides of each limit. 4294967295 is the last value for u32,
// 9223372036854775807 the last for i64, and 18446744073709551615 the last for u64. One below the
// i64 minimum or one above the u64 maximum parses as a float, so no integer reader takes it. "-0"
// reads as zero even through the unsigned readers.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerReaderTest,
    ::testing::Values(IntegerCase{"0", 0u, 0, 0u}, IntegerCase{"7", 7u, 7, 7u}, IntegerCase{"-0", 0u, 0, 0u},
                      IntegerCase{"4294967295", 4294967295u, 4294967295, 4294967295u},
                      IntegerCase{"4294967296", none, 4294967296, 4294967296u}, IntegerCase{"-1", none, -1, none},
                      IntegerCase{"9223372036854775807", none, INT64_MAX, 9223372036854775807u},
                      IntegerCase{"9223372036854775808", none, none, 9223372036854775808u},
                      IntegerCase{"-9223372036854775808", none, INT64_MIN, none},
                      IntegerCase{"-9223372036854775809", none, none, none},
                      IntegerCase{"18446744073709551615", none, none, UINT64_MAX},
                      IntegerCase{"18446744073709551616", none, none, none}, IntegerCase{"2.5", none, none, none},
                      IntegerCase{"3.0", none, none, none}, IntegerCase{"1e2", none, none, none},
                      IntegerCase{"1E2", none, none, none}, IntegerCase{"\"1\"", none, none, none},
                      IntegerCase{"null", none, none, none}, IntegerCase{"true", none, none, none},
                      IntegerCase{"[1]", none, none, none}));

TEST(ValueReaders, ErrorDescriptionsNameTheFoundAndExpectedKinds) {
    // Takes the error without checking for one, so use it just with valid JSON that read_u32
    // refuses.
    const auto u32_of = [](const char* text) { return read_u32(*parse(text)).error().message(); };
    // The wording separates two faults: "invalid type" for a value of the wrong kind, as here, and
    // "invalid value" for an integer outside the range, as with -1 below.
    EXPECT_EQ(u32_of("2.5"), "invalid type: floating point 2.5, expected an unsigned 32-bit integer");
    EXPECT_EQ(u32_of("-1"), "invalid value: integer -1, expected an unsigned 32-bit integer");
    EXPECT_EQ(u32_of("4294967296"), "invalid value: integer 4294967296, expected an unsigned 32-bit integer");
    EXPECT_EQ(u32_of("\"1\""), R"(invalid type: string "1", expected an unsigned 32-bit integer)");
    EXPECT_EQ(u32_of("null"), "invalid type: null, expected an unsigned 32-bit integer");
    // The message shows the parsed number, not its spelling in the text, so 1e2 comes back as
    // 100.0.
    EXPECT_EQ(read_i64(*parse("1e2")).error().message(),
              "invalid type: floating point 100.0, expected a signed 64-bit integer");
}

TEST(ValueReaders, FloatsAcceptEveryNumberAndNothingElse) {
    EXPECT_EQ(read_f64(*parse("1920")), 1920.0);
    EXPECT_EQ(read_f64(*parse("-3")), -3.0);
    // This integer has no exact double. Reader and literal both round to 2 to the power 64, so the
    // comparison holds though precision is lost.
    EXPECT_EQ(read_f64(*parse("18446744073709551615")), 18446744073709551615.0);
    EXPECT_EQ(read_f64(*parse("1.5e3")), 1500.0);
    EXPECT_FALSE(read_f64(*parse("\"1.5\"")).has_value());
    EXPECT_FALSE(read_f64(*parse("null")).has_value());
}

TEST(ValueReaders, StringsAndBooleansDoNotCoerce) {
    // The reader returns decoded text: the escape in the JSON becomes a bare quote.
    EXPECT_EQ(read_string(*parse(R"("a\"b")")), "a\"b");
    EXPECT_FALSE(read_string(*parse("1")).has_value());
    EXPECT_FALSE(read_string(*parse("null")).has_value());
    EXPECT_EQ(read_bool(*parse("false")), false);
    EXPECT_FALSE(read_bool(*parse("0")).has_value());
    EXPECT_FALSE(read_bool(*parse("\"true\"")).has_value());
}

TEST(ValueReaders, ListsAndOptionals) {
    // The element reader is passed as an argument and applied to each item in turn.
    EXPECT_EQ(read_list(*parse("[1,2,3]"), read_u32), (std::vector<std::uint32_t>{1, 2, 3}));
    // One bad element fails the whole list, and the path gives its zero-based index.
    const auto bad = read_list(*parse("[1,2,-3]"), read_u32);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().path, "[2]");
    EXPECT_FALSE(read_list(*parse("null"), read_u32).has_value());
    // Two layers are at work: value() unwraps the Result, leaving the optional. Null is thus a
    // successful read of nothing, while the text "5" below is a failure.
    EXPECT_EQ(read_optional(*parse("null"), read_u32).value(), std::optional<std::uint32_t>());
    EXPECT_EQ(read_optional(*parse("5"), read_u32).value(), std::optional<std::uint32_t>(5));
    EXPECT_FALSE(read_optional(*parse("\"5\""), read_u32).has_value());
}

TEST(ValueReaders, MembersOfArgumentObjects) {
    // 4294967296 is one more than a u32 can hold, so displayId is present but unreadable at that
    // width.
    const auto args = *parse(R"({"displayId":4294967296,"name":"A","none":null,"extra":1})");
    EXPECT_EQ(read_member(args, "name", read_string), "A");
    const auto missing = read_member(args, "secs", read_u64);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), R"(missing field "secs")");
    // Optional covers a key that is absent or null. A present value that does not fit is still an
    // error, with the key as its path, and is not turned into none.
    const auto out_of_range = read_optional_member(args, "displayId", read_u32);
    ASSERT_FALSE(out_of_range.has_value());
    EXPECT_EQ(out_of_range.error().path, "displayId");
    EXPECT_EQ(read_optional_member(args, "none", read_u32).value(), std::nullopt);
    EXPECT_EQ(read_optional_member(args, "absent", read_u32).value(), std::nullopt);
    // A value that is not an object is an error for both readers. The optional one does not treat
    // it as an object lacking the key.
    EXPECT_FALSE(read_member(*parse("[1]"), "name", read_string).has_value());
    EXPECT_FALSE(read_optional_member(*parse("\"x\""), "name", read_string).has_value());
}

// ---------------------------------------------------------------------------------------------
// records: a small model of the readers built on RecordReader

struct Rect {
    // read_rect fills these by position, so their order must match the order of its reads.
    double x = 0, y = 0, w = 0, h = 0;
    // Lets the tests compare whole records with EXPECT_EQ; Region, Profile and Prefs do the same.
    bool operator==(const Rect&) const = default;
};

struct Region {
    std::string name;
    std::uint32_t display_id = 0;
    Rect rect;
    bool operator==(const Region&) const = default;
};

struct Profile {
    std::string uid;
    std::optional<std::string> email;
    bool operator==(const Profile&) const = default;
};

// The initializers here must agree with the defaults passed in read_prefs, because the tests
// expect an empty object to read as Prefs{}.
struct Prefs {
    std::vector<Region> regions;
    std::optional<Region> last;
    std::optional<std::uint32_t> display;
    bool is_public = true;
    std::int64_t team = 20;
    bool operator==(const Prefs&) const = default;
};

// The key list names the known keys and also fixes their positions in array form. Each read hands
// back a plain value even after a fault, so no check is needed between fields; finish then returns
// the recorded error in place of the record. Braced initialization runs left to right, which makes
// the first faulty field the one reported.
Result<Rect> read_rect(const Value& value) {
    RecordReader r(value, "Rect", {"x", "y", "w", "h"});
    Rect rect{r.f64("x"), r.f64("y"), r.f64("w"), r.f64("h")};
    return r.finish(rect);
}

// The nested reader is handed to required, which puts the key in front of any path from inside: a
// bad w in the rectangle is reported as rect.w.
Result<Region> read_region(const Value& value) {
    RecordReader r(value, "Region", {"name", "displayId", "rect"});
    Region region{r.string("name"), r.u32("displayId"), r.required("rect", read_rect)};
    return r.finish(std::move(region));
}

// An email that is missing or null reads as none in object form. In array form its element must be
// present, though it may be null.
Result<Profile> read_profile(const Value& value) {
    RecordReader r(value, "Profile", {"uid", "email"});
    Profile profile{r.string("uid"), r.optional_string("email")};
    return r.finish(std::move(profile));
}

// or_default acts just when the key or trailing element is absent; a present value must satisfy
// its reader. That is why null works for last and display, whose readers are wrapped in
// optional_of, but fails for regions. list_of and optional_of each turn a reader for one value
// into a reader for a list or a nullable value.
Result<Prefs> read_prefs(const Value& value) {
    RecordReader r(value, "Prefs", {"regions", "last", "display", "isPublic", "team"});
    Prefs prefs{
        .regions = r.or_default("regions", list_of(read_region), std::vector<Region>{}),
        .last = r.or_default("last", optional_of(read_region), std::optional<Region>{}),
        .display = r.or_default("display", optional_of(read_u32), std::optional<std::uint32_t>{}),
        .is_public = r.or_default("isPublic", read_bool, true),
        .team = r.or_default("team", read_i64, 20),
    };
    return r.finish(std::move(prefs));
}

// Syntax faults and record faults come back through the same Result, so callers need one check.
Result<Prefs> prefs_of(std::string_view text) { return parse_with(text, read_prefs); }

TEST(RecordReader, ObjectFormInAnyOrderSkippingUnknownKeys) {
    // Keys are reversed at both levels, so a reader that relied on position in object form would
    // fail here.
    const auto region =
        parse_with(R"({"rect":{"h":4,"w":3.5,"y":2,"x":1},"extra":[1,{}],"displayId":7,"name":"A"})", read_region);
    ASSERT_TRUE(region.has_value()) << region.error().message();
    EXPECT_EQ(*region, (Region{"A", 7, Rect{1, 2, 3.5, 4}}));
}

// The nested rectangle is an array as well. The forms may also be mixed, as in the table below,
// where object regions hold array rectangles.
TEST(RecordReader, ArrayFormByDeclarationOrder) {
    const auto region = parse_with(R"(["A", 7, [1, 2, 3, 4]])", read_region);
    ASSERT_TRUE(region.has_value()) << region.error().message();
    EXPECT_EQ(*region, (Region{"A", 7, Rect{1, 2, 3, 4}}));
}

struct RecordCase {
    std::string name;
    std::string text;
    bool accepted;
    std::string error_path;  // where the error points when rejected
    friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
};

class RegionRecordTest : public ::testing::TestWithParam<RecordCase> {};

// The first check must be an ASSERT: reading the error of a region that was wrongly accepted would
// not be valid.
TEST_P(RegionRecordTest, AcceptsOrRejects) {
    const RecordCase& c = GetParam();
    const auto region = parse_with(c.text, read_region);
    ASSERT_EQ(region.has_value(), c.accepted) << (region ? "" : region.error().message());
    if (!c.accepted) {
        EXPECT_EQ(region.error().path, c.error_path) << region.error().message();
    }
}

// A wrong value is reported at its field, but a missing or surplus one at the record concerned,
// since there is no element to point at. So a rectangle without h gives "rect", a text w gives
// "rect.w", and a fault in the outermost record gives an empty path. Null in a required field
// counts as a wrong value.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionRecordTest,
    ::testing::Values(
        RecordCase{"missing_required_key", R"({"name":"A","rect":[0,0,1,1]})", false, ""},
        RecordCase{"duplicate_key", R"({"name":"A","displayId":1,"displayId":1,"rect":[0,0,1,1]})", false, ""},
        RecordCase{"negative_display", R"({"name":"A","displayId":-1,"rect":[0,0,1,1]})", false, "displayId"},
        RecordCase{"fractional_display", R"({"name":"A","displayId":1.5,"rect":[0,0,1,1]})", false, "displayId"},
        RecordCase{"display_as_text", R"({"name":"A","displayId":"1","rect":[0,0,1,1]})", false, "displayId"},
        RecordCase{"nested_field_wrong", R"({"name":"A","displayId":1,"rect":{"x":0,"y":0,"w":"1","h":1}})", false,
                   "rect.w"},
        RecordCase{"nested_field_missing", R"({"name":"A","displayId":1,"rect":{"x":0,"y":0,"w":1}})", false, "rect"},
        RecordCase{"null_required", R"({"name":null,"displayId":1,"rect":[0,0,1,1]})", false, "name"},
        RecordCase{"array_too_short", R"(["A",1])", false, ""},
        RecordCase{"array_too_long", R"(["A",1,[0,0,1,1],null])", false, ""},
        RecordCase{"nested_array_too_short", R"(["A",1,[0,0,1]])", false, "rect"},
        RecordCase{"not_a_record", R"("A")", false, ""},
        RecordCase{"trailing_text", R"(["A",1,[0,0,1,1]] [])", false, ""}),
    [](const auto& info) { return info.param.name; });

TEST(RecordReader, MissingKeyErrorNamesTheKey) {
    const auto region = parse_with(R"({"name":"A","rect":[0,0,1,1]})", read_region);
    ASSERT_FALSE(region.has_value());
    // The path is empty for the outermost record, so the message has no prefix such as the list[1]
    // seen in the parse errors.
    EXPECT_EQ(region.error().message(), R"(missing field "displayId")");
}

TEST(RecordReader, OptionalFieldsMissingOrNullReadAsNone) {
    EXPECT_EQ(parse_with(R"({"uid":"u"})", read_profile), (Profile{"u", std::nullopt}));
    EXPECT_EQ(parse_with(R"({"uid":"u","email":null})", read_profile), (Profile{"u", std::nullopt}));
    EXPECT_EQ(parse_with(R"({"uid":"u","email":"e"})", read_profile), (Profile{"u", "e"}));
    EXPECT_EQ(parse_with(R"(["u",null])", read_profile), (Profile{"u", std::nullopt}));
    // In array form every optional element must still be there.
    EXPECT_FALSE(parse_with(R"(["u"])", read_profile).has_value());
    // Optional does not mean lenient: a value of the wrong kind fails instead of reading as none.
    EXPECT_FALSE(parse_with(R"({"uid":"u","email":5})", read_profile).has_value());
}

TEST(RecordReader, DefaultedFieldsFillMissingKeysAndTrailingElements) {
    EXPECT_EQ(prefs_of("{}"), Prefs{});
    Prefs team_only;
    team_only.team = 10;
    EXPECT_EQ(prefs_of(R"({"team":10})"), team_only);
    Prefs display_only;
    display_only.display = 2u;
    // Three of five elements are given. The first two equal their defaults, display becomes 2, and
    // isPublic and team are filled in as true and 20.
    EXPECT_EQ(prefs_of("[[], null, 2]"), display_only);
    EXPECT_EQ(prefs_of("[]"), Prefs{});
    // All five positions are given with values that differ from the defaults, so a field that was
    // skipped and defaulted would show up below.
    const auto full = prefs_of(R"([[["A",1,[0,0,1,1]]], ["__last",2,[1,1,2,2]], 3, false, -5])");
    ASSERT_TRUE(full.has_value()) << full.error().message();
    EXPECT_EQ(full->regions.size(), 1u);
    EXPECT_EQ(full->last, (Region{"__last", 2, Rect{1, 1, 2, 2}}));
    EXPECT_EQ(full->team, -5);
    EXPECT_FALSE(full->is_public);
}

TEST(RecordReader, AnyFaultRejectsTheWholeRecord) {
    EXPECT_FALSE(prefs_of(R"({"isPublic":"yes"})").has_value());
    EXPECT_FALSE(prefs_of(R"({"regions":null})").has_value());  // a default does not accept null
    EXPECT_FALSE(prefs_of(R"({"team":2.5})").has_value());
    EXPECT_FALSE(prefs_of(R"({"display":4294967296})").has_value());
    EXPECT_FALSE(prefs_of("[[], null, 2, true, 20, 7]").has_value());  // one element too many
    // The second region has the negative display, and the path joins list key, index and field key
    // from the outside in.
    const auto nested = prefs_of(R"({"regions":[["A",1,[0,0,1,1]],["B",-1,[0,0,1,1]]]})");
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error().path, "regions[1].displayId");
}

TEST(RecordReader, FirstErrorWins) {
    const auto value = parse(R"({"name":1,"displayId":"x"})");
    // Drives the reader by hand, without finish, to look at its error state. All three reads fail:
    // name is a number, displayId is a text and rect is absent. Later failures must not replace
    // the first.
    RecordReader r(*value, "Region", {"name", "displayId", "rect"});
    (void)r.string("name");
    (void)r.u32("displayId");
    (void)r.required("rect", read_rect);
    ASSERT_TRUE(r.error().has_value());
    EXPECT_EQ(r.error()->path, "name");
}

// ---------------------------------------------------------------------------------------------
// writing

TEST(FormatF64, ShortestRoundTripWithWholeValuesKeepingPointZero) {
    // A whole value keeps ".0", so the parser reads it back as a float and not as an integer.
    EXPECT_EQ(format_f64(1920.0), "1920.0");
    EXPECT_EQ(format_f64(0.1), "0.1");
    EXPECT_EQ(format_f64(1e21), "1e21");
    EXPECT_EQ(format_f64(1e-7), "1e-7");
    // Negative zero keeps its sign, which a test for equality with zero would lose.
    EXPECT_EQ(format_f64(-0.0), "-0.0");
    EXPECT_EQ(format_f64(0.0), "0.0");
    EXPECT_EQ(format_f64(-1.5), "-1.5");
    // Large values change to exponent form between this line and the next: 1e15 is written out in
    // full, 1e16 is not.
    EXPECT_EQ(format_f64(1e15), "1000000000000000.0");
    EXPECT_EQ(format_f64(1e16), "1e16");
    EXPECT_EQ(format_f64(1.5e16), "1.5e16");
    EXPECT_EQ(format_f64(123456.789), "123456.789");
    // At the small end, 1e-5 and 1.2e-5 are still written out, while 1.2e-6 takes an exponent.
    EXPECT_EQ(format_f64(0.00001), "0.00001");
    EXPECT_EQ(format_f64(0.000012), "0.000012");
    EXPECT_EQ(format_f64(1.2e-6), "1.2e-6");
    // Needs all 17 digits, because anything shorter would read back as a neighbouring double such
    // as 0.3.
    EXPECT_EQ(format_f64(0.30000000000000004), "0.30000000000000004");
    // The largest finite double, followed by the smallest positive one.
    EXPECT_EQ(format_f64(std::numeric_limits<double>::max()), "1.7976931348623157e308");
    EXPECT_EQ(format_f64(std::numeric_limits<double>::denorm_min()), "5e-324");
    // JSON has no spelling for NaN or infinity, so all three become null.
    EXPECT_EQ(format_f64(std::nan("")), "null");
    EXPECT_EQ(format_f64(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(format_f64(-std::numeric_limits<double>::infinity()), "null");
}

TEST(FormatF64, ReadsBackToTheSameValue) {
    // Includes values near both ends of the double range, where losing a digit or mishandling
    // subnormals would show.
    for (double v : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-300, 6.02214076e23, 1e308, 4.9406564584124654e-324,
                     987654321.123456789, -2.2250738585072014e-308}) {
        const auto back = parse(format_f64(v));
        ASSERT_TRUE(back.has_value()) << format_f64(v);
        // Exact equality is intended: shortest output must still identify the same double.
        EXPECT_EQ(back->get<double>(), v) << format_f64(v);
    }
}

TEST(WriteCompact, KeepsOrderedKeysAndFormatsNumbers) {
    // Ordered keeps insertion order, so z stays ahead of a in the output.
    Ordered value = Ordered::object();
    value["z"] = 1;
    value["a"] = 1920.0;
    value["m"] = {nullptr, true, -3, 18446744073709551615ull, std::nan(""), 1e21};
    value["s"] = "line\n\"q\" \\ \x01 \xC3\xA9";
    EXPECT_EQ(write_compact(value), R"({"z":1,"a":1920.0,"m":[null,true,-3,18446744073709551615,null,1e21],)"
                                    R"("s":"line\n\"q\" \\ \u0001 é"})");
}

// Value keeps its keys sorted, so token comes second although it was inserted first.
TEST(WriteCompact, MapValuesGoOutWithSortedKeys) {
    Value body = Value::object();
    body["token"] = "t";
    body["returnSecureToken"] = true;
    EXPECT_EQ(write_compact(body), R"({"returnSecureToken":true,"token":"t"})");
}

TEST(WritePretty, SettingsLayout) {
    Ordered value = Ordered::object();
    value["savedRegions"] = Ordered::array();
    // A braced list whose items are all pairs starting with a string becomes an object. The list
    // {1, 2} further down does not fit that pattern and becomes an array.
    value["lastRegion"] = Ordered{
        {"name", "__last"}, {"displayId", 2}, {"rect", Ordered{{"x", 0.0}, {"y", 0.0}, {"w", 1920.0}, {"h", 1080.5}}}};
    value["selectedDisplay"] = nullptr;
    value["defaultIsPublic"] = true;
    value["empty"] = Ordered::object();
    value["list"] = {1, 2};
    // Two spaces per level, empty containers closed on the same line, and no newline at the end.
    EXPECT_EQ(write_pretty(value),
              "{\n"
              "  \"savedRegions\": [],\n"
              "  \"lastRegion\": {\n"
              "    \"name\": \"__last\",\n"
              "    \"displayId\": 2,\n"
              "    \"rect\": {\n"
              "      \"x\": 0.0,\n"
              "      \"y\": 0.0,\n"
              "      \"w\": 1920.0,\n"
              "      \"h\": 1080.5\n"
              "    }\n"
              "  },\n"
              "  \"selectedDisplay\": null,\n"
              "  \"defaultIsPublic\": true,\n"
              "  \"empty\": {},\n"
              "  \"list\": [\n"
              "    1,\n"
              "    2\n"
              "  ]\n"
              "}");
}

TEST(Quote, EscapesLikeStandardJsonAndRepairsInvalidUtf8) {
    EXPECT_EQ(quote(""), R"("")");
    // The slash needs no escape in JSON and is left as it is.
    EXPECT_EQ(quote("a/b"), R"("a/b")");
    EXPECT_EQ(quote("\b\f\n\r\t\x1f\x7f"), "\"\\b\\f\\n\\r\\t\\u001f\x7f\"");
    // The writer replaces a bad byte with U+FFFD, encoded as EF BF BD, whereas parse refuses such
    // input outright.
    EXPECT_EQ(quote("ok\xFFok"), "\"ok\xEF\xBF\xBDok\"");
}

TEST(Writing, RoundTripsThroughTheStrictReader) {
    Ordered value = {{"name", "R\xC3\xA9gion \"1\""}, {"rect", {0.1, -0.0, 1e-7, 3.0}}};
    // Both layouts must satisfy the same parser, so indentation may not change the content.
    for (const std::string& text : {write_compact(value), write_pretty(value)}) {
        const auto back = parse(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ((*back)["name"], "R\xC3\xA9gion \"1\"");
        // Index 2 is the element written in exponent form, which must come back as exactly the
        // same double.
        EXPECT_EQ((*back)["rect"][2].get<double>(), 1e-7);
    }
}

// An empty optional still writes its key, with null as the value, instead of dropping the member.
TEST(OrNull, WritesValueOrNull) {
    EXPECT_EQ(
        write_compact(Ordered{{"a", or_null(std::optional<std::string>("x"))}, {"b", or_null(std::optional<int>())}}),
        R"({"a":"x","b":null})");
}

}  // namespace
}  // namespace quorvane::support::json
