/*
 * Takes the settings file through both directions: parse_settings turns text into an optional
 * Settings, and settings_file_text turns a Settings into JSON text. Keys or positions absent from
 * the text leave the defaults in place, while a single fault makes the whole read give nothing.
 * Written text is pinned byte for byte and then tied to reading by a round trip. The last test
 * works on regions in memory, where listed_saved_regions filters them by name.
 */
#include "commands/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::commands {
namespace {

// Arguments follow the order of a region's array form: name, display, rect. The name is taken by
// value so that it can be moved into place.
SavedRegion region(std::string name, std::uint32_t display, session::Rect rect) {
    return SavedRegion{std::move(name), display, rect};
}

TEST(SettingsReading, ObjectWithOneKeyKeepsEveryOtherDefault) {
    const auto settings = parse_settings(R"({"defaultTeamAccess": 10})");
    ASSERT_TRUE(settings);
    Settings expected;
    expected.default_team_access = 10;
    EXPECT_EQ(*settings, expected);
}

TEST(SettingsReading, ArrayFormFillsFieldsInFileOrder) {
    // The positions stand for savedRegions, lastRegion and selectedDisplay, so 2 lands in the
    // third field. The array may stop early, and the three later fields keep their defaults.
    const auto settings = parse_settings("[[], null, 2]");
    ASSERT_TRUE(settings);
    Settings expected;
    expected.selected_display = 2;
    EXPECT_EQ(*settings, expected);
}

// A region and its rect can each be an object or an array, and the forms mix: lastRegion is an
// object holding an array rect, while the saved region is an array holding an object rect. The
// unknown key is skipped together with its nested value.
TEST(SettingsReading, FullObjectInAnyKeyOrderWithUnknownKeys) {
    const auto settings = parse_settings(R"({
        "showTrayIcon": false,
        "future": {"anything": [1, 2]},
        "defaultIsPublic": false,
        "lastRegion": {"rect": [1, 2, 3, 4], "displayId": 7, "name": "__last"},
        "savedRegions": [["Top", 4294967295, {"x": 0.5, "y": -10, "w": 100, "h": 1e3}]],
        "selectedDisplay": null,
        "defaultTeamAccess": -9223372036854775808
    })");
    ASSERT_TRUE(settings);
    // 4294967295 is the largest 32-bit unsigned value. The 1e3 shows that rect numbers may carry
    // an exponent, unlike defaultTeamAccess, where 1e2 is refused below.
    EXPECT_EQ(settings->saved_regions, (std::vector{region("Top", 4294967295u, {0.5, -10.0, 100.0, 1000.0})}));
    EXPECT_EQ(settings->last_region, region("__last", 7, {1.0, 2.0, 3.0, 4.0}));
    EXPECT_EQ(settings->selected_display, std::nullopt);
    EXPECT_FALSE(settings->default_is_public);
    EXPECT_EQ(settings->default_team_access, INT64_MIN);
    EXPECT_FALSE(settings->show_tray_icon);
}

// Any fault anywhere discards the whole file, valid keys included.
class SettingsRejection : public ::testing::TestWithParam<std::string> {};

// The parameter is a std::string and not a char pointer, so inputs holding a NUL byte arrive at
// their full length.
TEST_P(SettingsRejection, GivesNoSettingsAtAll) { EXPECT_EQ(parse_settings(GetParam()), std::nullopt); }

// Some cases sit one step past a limit: 4294967296 is 2^32, and 9223372036854775808 is 2^63, one
// more than a signed 64-bit integer holds. The spelling of a number counts too, since 1e2 is
// refused although its value is whole. Null is a fault for savedRegions but not for
// selectedDisplay. The NUL cases are joined from pieces because a plain literal converted to a
// string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Faults, SettingsRejection,
    ::testing::Values(
        R"({"defaultTeamAccess": 10, "defaultIsPublic": "yes"})",  // one wrong type
        R"({"savedRegions": null})", R"({"selectedDisplay": -1})", R"({"selectedDisplay": 4294967296})",
        R"({"selectedDisplay": 1.5})", R"({"savedRegions": [{"name": "a", "displayId": -1, "rect": [0, 0, 1, 1]}]})",
        R"({"savedRegions": [{"name": "a", "displayId": 1.5, "rect": [0, 0, 1, 1]}]})",
        R"({"savedRegions": [{"name": "a", "rect": [0, 0, 1, 1]}]})",  // missing displayId
        R"({"savedRegions": [["a", 1, [0, 0, 1]]]})",                  // rect of three numbers
        R"({"savedRegions": [["a", 1, [0, 0, 1, 1], 9]]})",            // saved region of four fields
        R"({"lastRegion": {"name": "__last", "displayId": 1, "rect": {"x": 0, "y": 0, "w": 1, "h": "2"}}})",
        R"({"defaultTeamAccess": 2.5})", R"({"defaultTeamAccess": 1e2})",
        R"({"defaultTeamAccess": 9223372036854775808})", R"({"defaultIsPublic": 1})",
        R"({"defaultTeamAccess": 10, "defaultTeamAccess": 20})",  // duplicate key
        R"({"savedRegions": [{"name": "a", "name": "b", "displayId": 1, "rect": [0, 0, 1, 1]}]})",
        "[[], null, null, true, 20, true, 1]",      // a seventh element
        "\xEF\xBB\xBF{\"defaultTeamAccess\": 10}",  // byte-order mark
        "{\"defaultTeamAccess\": 10} x",            // trailing text
        "{\"defaultTeamAccess\": 10}{}",
        std::string("{\"defaultTeamAccess\": 10}") + '\0' + "x",  // NUL, then junk
        std::string("{\"defaultTeamAccess\": 10}") + '\0',
        "{\"savedRegions\": [{\"name\": \"\xC3\x28\", \"displayId\": 1, \"rect\": [0, 0, 1, 1]}]}",  // bad UTF-8
        "", "null", "17", "\"settings\""));

TEST(SettingsReading, WhiteSpaceAroundTheValueIsAccepted) { EXPECT_TRUE(parse_settings(" \r\n\t{}\n\n")); }

// Empty optionals are written as null, not left out. The expected text also fixes the key order,
// the two-space indent and the lack of a final newline.
TEST(SettingsWriting, DefaultsAreWrittenWithAllSixKeys) {
    EXPECT_EQ(settings_file_text(Settings{}),
              "{\n"
              "  \"savedRegions\": [],\n"
              "  \"lastRegion\": null,\n"
              "  \"selectedDisplay\": null,\n"
              "  \"defaultIsPublic\": true,\n"
              "  \"defaultTeamAccess\": 20,\n"
              "  \"showTrayIcon\": true\n"
              "}");
}

TEST(SettingsWriting, RegionsAndLastRegionAreWrittenByteForByte) {
    Settings settings;
    // Whole doubles keep a decimal part, so 960 is written as 960.0. The values 1e21 and 1e-7 come
    // out in exponent form, and negative zero keeps its sign.
    settings.saved_regions = {region("Left \"half\"", 65537, {0.0, 0.0, 960.0, 1080.5}),
                              region("Tiny", 0, {0.1, 1e21, 1e-7, -0.0})};
    settings.last_region = region("__last", 65537, {100.0, 80.0, 1280.0, 720.0});
    settings.selected_display = 4294967295u;
    settings.default_is_public = false;
    settings.default_team_access = -1;
    EXPECT_EQ(settings_file_text(settings),
              "{\n"
              "  \"savedRegions\": [\n"
              "    {\n"
              "      \"name\": \"Left \\\"half\\\"\",\n"
              "      \"displayId\": 65537,\n"
              "      \"rect\": {\n"
              "        \"x\": 0.0,\n"
              "        \"y\": 0.0,\n"
              "        \"w\": 960.0,\n"
              "        \"h\": 1080.5\n"
              "      }\n"
              "    },\n"
              "    {\n"
              "      \"name\": \"Tiny\",\n"
              "      \"displayId\": 0,\n"
              "      \"rect\": {\n"
              "        \"x\": 0.1,\n"
              "        \"y\": 1e21,\n"
              "        \"w\": 1e-7,\n"
              "        \"h\": -0.0\n"
              "      }\n"
              "    }\n"
              "  ],\n"
              "  \"lastRegion\": {\n"
              "    \"name\": \"__last\",\n"
              "    \"displayId\": 65537,\n"
              "    \"rect\": {\n"
              "      \"x\": 100.0,\n"
              "      \"y\": 80.0,\n"
              "      \"w\": 1280.0,\n"
              "      \"h\": 720.0\n"
              "    }\n"
              "  },\n"
              "  \"selectedDisplay\": 4294967295,\n"
              "  \"defaultIsPublic\": false,\n"
              "  \"defaultTeamAccess\": -1,\n"
              "  \"showTrayIcon\": true\n"
              "}");
}

TEST(SettingsWriting, WrittenTextReadsBackToTheSameSettings) {
    Settings settings;
    // One third and 2.5e-300 come back equal only if the writer gives enough digits to identify
    // the double. The saved region called __last shows that neither writing nor reading filters
    // names.
    settings.saved_regions = {region("ünïcødé ✓", 3, {1.0 / 3.0, 2.5e-300, 123456789.125, 7.0}),
                              region("__last", 3, {1, 2, 3, 4})};
    settings.last_region = region("__last", 9, {5, 6, 7, 8});
    settings.selected_display = 0;
    settings.default_team_access = 0;
    settings.show_tray_icon = false;
    EXPECT_EQ(parse_settings(settings_file_text(settings)), settings);
}

TEST(SettingsWriting, RegionWithNonFiniteRectIsLeftOutRatherThanPoisoningTheFile) {
    Settings settings;
    // JSON has no number for infinity or NaN, so the writer drops a region that holds one and
    // keeps its neighbours.
    settings.saved_regions = {region("bad", 1, {std::numeric_limits<double>::infinity(), 0, 1, 1}),
                              region("good", 1, {0, 0, 1, 1})};
    settings.last_region = region("__last", 1, {std::numeric_limits<double>::quiet_NaN(), 0, 1, 1});
    const auto read = parse_settings(settings_file_text(settings));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->saved_regions, (std::vector{region("good", 1, {0, 0, 1, 1})}));
    EXPECT_EQ(read->last_region, std::nullopt);
}

// The match is on the whole name and is case-sensitive, and the remaining regions keep their
// order.
TEST(SavedRegionListing, LeavesOutOnlyTheExactReservedName) {
    const std::vector regions{region("a", 1, {}), region("__last", 1, {}), region("__last2", 1, {}),
                              region("__Last", 1, {})};
    EXPECT_EQ(listed_saved_regions(regions),
              (std::vector{region("a", 1, {}), region("__last2", 1, {}), region("__Last", 1, {})}));
}

}  // namespace
}  // namespace quorvane::commands
