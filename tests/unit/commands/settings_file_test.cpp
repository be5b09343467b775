#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "commands/durable_file.h"
#include "commands/settings.h"

namespace quorvane::commands {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("quorvane-settings-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
        path_ = root_ / "com.quorvane.desktop" / "settings.json";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    static Settings some_settings() {
        Settings settings;
        settings.saved_regions = {SavedRegion{"Editor", 2, {10, 20, 800, 600}}};
        settings.default_team_access = 10;
        return settings;
    }

    fs::path root_;
    fs::path path_;
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(load_settings_file(path_), Settings{});
    EXPECT_FALSE(fs::exists(path_.parent_path()));
}

TEST_F(SettingsFile, FirstSaveCreatesTheFolderAndAFileThatLoadsBack) {
    save_settings_file(path_, some_settings());
    EXPECT_EQ(read_file(path_), settings_file_text(some_settings()));
    EXPECT_EQ(load_settings_file(path_), some_settings());
    EXPECT_FALSE(fs::exists(temporary_path_for(path_)));
}

TEST_F(SettingsFile, FaultyFileGivesDefaultsAndStaysUntouched) {
    fs::create_directories(path_.parent_path());
    const std::string faulty = R"({"defaultTeamAccess": 10, "defaultIsPublic": "yes"})";
    write_file(path_, faulty);
    EXPECT_EQ(load_settings_file(path_), Settings{});
    EXPECT_EQ(read_file(path_), faulty);
}

TEST_F(SettingsFile, ExtraKeyIsGoneAfterTheNextSave) {
    fs::create_directories(path_.parent_path());
    write_file(path_, R"({"defaultTeamAccess": 0, "legacy": true})");
    const Settings loaded = load_settings_file(path_);
    EXPECT_EQ(loaded.default_team_access, 0);
    save_settings_file(path_, loaded);
    EXPECT_EQ(read_file(path_).find("legacy"), std::string::npos);
}

TEST_F(SettingsFile, WriteThatCannotStartLeavesThePreviousFileWhole) {
    save_settings_file(path_, some_settings());
    const std::string before = read_file(path_);
    // Something in the way of the temporary file makes the write fail before it touches anything.
    fs::create_directories(temporary_path_for(path_) / "blocker");

    Settings changed = some_settings();
    changed.saved_regions.clear();
    save_settings_file(path_, changed);

    EXPECT_EQ(read_file(path_), before);
    EXPECT_EQ(load_settings_file(path_), some_settings());
}

TEST_F(SettingsFile, WriteCutOffHalfwayLeavesThePreviousFileWholeAndNoTemporaryFile) {
    save_settings_file(path_, some_settings());
    const std::string before = read_file(path_);

    Settings big = some_settings();
    for (int i = 0; i < 200; ++i) big.saved_regions.push_back(SavedRegion{"region " + std::to_string(i), 1, {}});
    const std::string big_text = settings_file_text(big);

    // A file-size limit makes the write fail part of the way through, as a full disk would.
    struct rlimit previous {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto* previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    limited.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto result = replace_file_durably(path_, big_text);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("write"), std::string::npos) << result.error();
    EXPECT_EQ(read_file(path_), before);
    EXPECT_FALSE(fs::exists(temporary_path_for(path_)));
}

TEST_F(SettingsFile, LeftoverOfAnInterruptedWriteIsIgnoredAndReplaced) {
    save_settings_file(path_, some_settings());
    // What a crash in the middle of writing would leave: a partial temporary file beside the old one.
    write_file(temporary_path_for(path_), R"({"savedRegions": [{"na)");

    EXPECT_EQ(load_settings_file(path_), some_settings());

    Settings changed = some_settings();
    changed.default_is_public = false;
    save_settings_file(path_, changed);
    EXPECT_EQ(load_settings_file(path_), changed);
    EXPECT_FALSE(fs::exists(temporary_path_for(path_)));
}

TEST_F(SettingsFile, NonUtf8FileGivesDefaults) {
    fs::create_directories(path_.parent_path());
    write_file(path_, "{\"savedRegions\": [[\"\xFF\", 1, [0, 0, 1, 1]]], \"defaultTeamAccess\": 0}");
    EXPECT_EQ(load_settings_file(path_), Settings{});
}

}  // namespace
}  // namespace quorvane::commands
