// settings.json as the program reads it at start and writes it after every change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kit/build_paths.h"
#include "kit/page_client.h"
#include "kit/program.h"
#include "kit/temp_dir.h"

namespace quorvane::test {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;
namespace fs = std::filesystem;

class CommandsSettings : public ::testing::Test {
  protected:
    fs::path settings_file() const { return user.config_home / "com.quorvane.desktop" / "settings.json"; }

    void write_settings(std::string_view text) const {
        fs::create_directories(settings_file().parent_path());
        std::ofstream(settings_file(), std::ios::binary) << text;
    }

    std::string read_settings() const {
        std::ifstream file(settings_file(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    // Starts the program (again) for the same user and connects as the main window's page.
    PageClient& start() {
        page.reset();
        program.reset();
        program.emplace(Program::start(headless_binary(), user));
        auto opened = PageClient::open(user.socket, "main");
        if (!opened) throw std::runtime_error(opened.error() + program->standard_error());
        page.emplace(std::move(*opened));
        return *page;
    }

    void stop() {
        page.reset();
        program->kill();
        program.reset();
        fs::remove(user.socket);
    }

    TempDir dir;
    UserEnvironment user{dir.path()};
    std::optional<Program> program;
    std::optional<PageClient> page;
};

TEST_F(CommandsSettings, FreshStartHasTheDefaultsAndCreatesNoFile) {
    PageClient& main = start();
    EXPECT_EQ(main.invoke("get_guide_defaults").value(), json::parse(R"({"isPublic":true,"teamAccess":20})"));
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(CommandsSettings, GuideDefaultsStoreOnlyKnownTeamAccess) {
    PageClient& main = start();
    const std::pair<json, std::int64_t> cases[] = {
        {0, 0}, {10, 10}, {20, 20}, {15, 20}, {-1, 20}, {json(-9223372036854775807LL - 1), 20}, {0, 0}};
    for (const auto& [sent, stored] : cases) {
        ASSERT_EQ(main.invoke("set_guide_defaults", {{"isPublic", true}, {"teamAccess", sent}}).value(), nullptr);
        EXPECT_EQ(main.invoke("get_guide_defaults").value(), (json{{"isPublic", true}, {"teamAccess", stored}}))
            << sent.dump();
    }
    // Public with no team access is kept as sent, and the whole file is written.
    EXPECT_EQ(read_settings(),
              "{\n"
              "  \"savedRegions\": [],\n"
              "  \"lastRegion\": null,\n"
              "  \"selectedDisplay\": null,\n"
              "  \"defaultIsPublic\": true,\n"
              "  \"defaultTeamAccess\": 0,\n"
              "  \"showTrayIcon\": true\n"
              "}");
}

TEST_F(CommandsSettings, ChangesSurviveARestart) {
    start().invoke("set_guide_defaults", {{"isPublic", false}, {"teamAccess", 10}}).value();
    stop();
    EXPECT_EQ(start().invoke("get_guide_defaults").value(), json::parse(R"({"isPublic":false,"teamAccess":10})"));
}

TEST_F(CommandsSettings, FileWithOneWrongValueIsDiscardedAsAWholeAndLeftAlone) {
    const std::string faulty = R"({"defaultTeamAccess": 10, "defaultIsPublic": "yes"})";
    write_settings(faulty);
    EXPECT_EQ(start().invoke("get_guide_defaults").value(), json::parse(R"({"isPublic":true,"teamAccess":20})"));
    EXPECT_EQ(read_settings(), faulty);
}

TEST_F(CommandsSettings, DeleteSavedRegionRemovesEveryMatchAndHidesTheReservedName) {
    write_settings(R"({
        "savedRegions": [
            {"name": "Editor", "displayId": 1, "rect": {"x": 0, "y": 0, "w": 800, "h": 600}},
            {"name": "__last", "displayId": 1, "rect": [1, 2, 3, 4]},
            {"name": "editor", "displayId": 2, "rect": [5, 6, 7, 8]},
            {"name": "Editor", "displayId": 2, "rect": [9, 9, 9, 9]}
        ],
        "lastRegion": {"name": "__last", "displayId": 1, "rect": [10, 20, 300, 400]},
        "legacyKey": true
    })");
    PageClient& main = start();

    auto remaining = main.invoke("delete_saved_region", {{"name", "Editor"}});
    ASSERT_TRUE(remaining) << remaining.error().dump();
    EXPECT_EQ(*remaining, json::parse(R"([{"name":"editor","displayId":2,"rect":{"x":5.0,"y":6.0,"w":7.0,"h":8.0}}])"));
    const std::string written = read_settings();
    EXPECT_THAT(written, HasSubstr("\"name\": \"__last\",\n      \"displayId\": 1"));  // still stored
    EXPECT_THAT(written, HasSubstr("\"lastRegion\": {\n    \"name\": \"__last\""));
    EXPECT_EQ(written.find("legacyKey"), std::string::npos);
    EXPECT_EQ(written.find("\"Editor\""), std::string::npos);

    // The reserved name can still be deleted from the list; the last region stays.
    ASSERT_TRUE(main.invoke("delete_saved_region", {{"name", "__last"}}));
    EXPECT_THAT(read_settings(), HasSubstr("\"savedRegions\": [\n    {\n      \"name\": \"editor\""));
    EXPECT_THAT(read_settings(), HasSubstr("\"lastRegion\": {\n    \"name\": \"__last\""));
}

TEST_F(CommandsSettings, DeletingANameNobodyHasStillRewritesTheFile) {
    write_settings(R"({"defaultTeamAccess": 0, "legacyKey": 1})");
    PageClient& main = start();
    EXPECT_EQ(main.invoke("delete_saved_region", {{"name", "Nothing"}}).value(), json::array());
    EXPECT_EQ(read_settings().find("legacyKey"), std::string::npos);
    EXPECT_THAT(read_settings(), HasSubstr("\"defaultTeamAccess\": 0,"));
}

TEST_F(CommandsSettings, TrayVisibilityChangesNothingAndWritesNothing) {
    PageClient& main = start();
    EXPECT_EQ(main.invoke("set_tray_visible", {{"visible", false}}).value(), nullptr);
    EXPECT_FALSE(fs::exists(settings_file()));
    auto wrong = main.invoke("set_tray_visible", {{"visible", "false"}});
    ASSERT_FALSE(wrong);
    EXPECT_THAT(wrong.error().get<std::string>(), HasSubstr("`visible`"));
}

}  // namespace
}  // namespace quorvane::test
