/*
 * Drives loading, saving and setting aside of the settings file against real files in a temporary
 * folder. Loading answers with defaults when there is nothing usable at the path, while saving and
 * keeping aside report failure through their result. The fixture provides a path whose folder does
 * not exist yet, so a test that puts something there first creates the folder. Tests then compare
 * the raw bytes on disk as well as the loaded value, since either could be right while the other
 * is not. The last test goes through a running shell and its in-memory state instead, which needs
 * XDG_CONFIG_HOME set before the shell starts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "commands/settings.h"
#include "kit/headless_app.h"
#include "kit/temp_dir.h"
#include "support/durable_file.h"

namespace quorvane::commands {
namespace {

namespace fs = std::filesystem;
using support::temporary_path_for;

// Gives the exact bytes, without newline translation. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Replaces earlier content but does not create missing folders. The stream closes on return, so
// the text is on its way to the file before the code under test reads it.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

class SettingsFile : public ::testing::Test {
  protected:
    // With XDG_CONFIG_HOME set to root_, this is also the place where change_settings saves; the
    // last test relies on the two being the same.
    void SetUp() override { path_ = root_ / "com.quorvane.desktop" / "settings.json"; }

    static Settings some_settings() {
        Settings settings;
        settings.saved_regions = {SavedRegion{"Editor", 2, {10, 20, 800, 600}}};
        settings.default_team_access = 10;
        return settings;
    }

    test::TempDir dir_;
    // Initialised from dir_, so it has to be declared after it.
    const fs::path root_ = dir_.path();
    fs::path path_;
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(load_settings_file(path_), Settings{});
    // Checks the folder and not just the file: loading must not prepare the place for a later
    // save.
    EXPECT_FALSE(fs::exists(path_.parent_path()));
}

TEST_F(SettingsFile, FirstSaveCreatesTheFolderAndAFileThatLoadsBack) {
    ASSERT_TRUE(save_settings_file(path_, some_settings()));
    EXPECT_EQ(read_file(path_), settings_file_text(some_settings()));
    EXPECT_EQ(load_settings_file(path_), some_settings());
    EXPECT_FALSE(fs::exists(temporary_path_for(path_)));
}

TEST_F(SettingsFile, FaultyFileGivesDefaultsAndStaysUntouched) {
    fs::create_directories(path_.parent_path());
    // The first value is fine and the second has the wrong type. One bad value discards the whole
    // file, so no half-read settings come back.
    const std::string faulty = R"({"defaultTeamAccess": 10, "defaultIsPublic": "yes"})";
    write_file(path_, faulty);
    EXPECT_EQ(load_settings_file(path_), Settings{});
    EXPECT_EQ(read_file(path_), faulty);
}

// An unknown key does not make the file faulty: the 0 beside it is still read. Saving writes out
// the Settings value, which has no place for the extra key, so it disappears.
TEST_F(SettingsFile, ExtraKeyIsGoneAfterTheNextSave) {
    fs::create_directories(path_.parent_path());
    write_file(path_, R"({"defaultTeamAccess": 0, "legacy": true})");
    const Settings loaded = load_settings_file(path_);
    EXPECT_EQ(loaded.default_team_access, 0);
    ASSERT_TRUE(save_settings_file(path_, loaded));
    EXPECT_EQ(read_file(path_).find("legacy"), std::string::npos);
}

TEST_F(SettingsFile, WriteThatCannotStartLeavesThePreviousFileWhole) {
    ASSERT_TRUE(save_settings_file(path_, some_settings()));
    const std::string before = read_file(path_);
    // Something in the way of the temporary file makes the write fail before it touches anything.
    fs::create_directories(temporary_path_for(path_) / "blocker");

    Settings changed = some_settings();
    changed.saved_regions.clear();
    const auto saved = save_settings_file(path_, changed);
    ASSERT_FALSE(saved.has_value());
    // The prefix shows which step failed, so a failure at some later step would not pass for this
    // one.
    EXPECT_THAT(saved.error(), ::testing::StartsWith("Couldn't save your settings: open("));

    EXPECT_EQ(read_file(path_), before);
    EXPECT_EQ(load_settings_file(path_), some_settings());
}

TEST_F(SettingsFile, LeftoverOfAnInterruptedWriteIsIgnoredAndReplaced) {
    ASSERT_TRUE(save_settings_file(path_, some_settings()));
    // What a crash in the middle of writing would leave: a partial temporary file beside the old one.
    write_file(temporary_path_for(path_), R"({"savedRegions": [{"na)");

    EXPECT_EQ(load_settings_file(path_), some_settings());

    Settings changed = some_settings();
    changed.default_is_public = false;
    // The leftover holds the temporary name at this point, so the save must cope with an existing
    // file there and not stop at it.
    ASSERT_TRUE(save_settings_file(path_, changed));
    EXPECT_EQ(load_settings_file(path_), changed);
    EXPECT_FALSE(fs::exists(temporary_path_for(path_)));
}

// Each way the read can fail gives the defaults without throwing or blocking, and leaves what is
// at the path alone.
TEST_F(SettingsFile, WhateverCannotBeReadGivesDefaults) {
    fs::create_directories(path_.parent_path());
    const std::string valid = R"({"defaultTeamAccess": 10})";
    const std::vector<std::pair<std::string, std::function<void()>>> kinds = {
        {"a folder", [&] { fs::create_directories(path_ / "inside"); }},
        // Opening one for reading would wait for a writer forever.
        {"a pipe without a writer", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }},
        {"a device", [&] { fs::create_symlink("/dev/zero", path_); }},
        {"a link to itself", [&] { fs::create_symlink(path_.filename(), path_); }},
        {"a file too large to be settings",
         [&] {
             // The file grows to one byte over the limit by being resized, which fills the rest
             // with zero bytes without writing them all out here.
             write_file(path_, valid);
             fs::resize_file(path_, max_settings_file_size + 1);
         }},
        {"a NUL and junk after a valid value", [&] { write_file(path_, valid + '\0' + "junk"); }},
    };
    for (const auto& [kind, make] : kinds) {
        SCOPED_TRACE(kind);
        make();
        EXPECT_EQ(load_settings_file(path_), Settings{});
        std::error_code ignored;
        // Clears the path for the next kind. Links are removed themselves and not followed, so the
        // device behind one is left alone, and the error code keeps a failed removal from
        // throwing.
        fs::remove_all(path_, ignored);
    }
    // The same text in a plain file loads as 10, so the defaults above came from how it was
    // presented and not from the text.
    write_file(path_, valid);
    EXPECT_EQ(load_settings_file(path_).default_team_access, 10);
}

TEST_F(SettingsFile, SaveThroughALinkReplacesItsTargetAndKeepsTheLink) {
    // A settings file kept elsewhere (a dotfiles folder, say), linked by a relative path.
    const fs::path elsewhere = root_ / "dotfiles" / "quorvane-settings.json";
    fs::create_directories(elsewhere.parent_path());
    fs::create_directories(path_.parent_path());
    write_file(elsewhere, R"({"defaultTeamAccess": 0})");
    // A relative link is resolved from the folder that holds it, here one level up from the
    // settings folder and down into dotfiles.
    fs::create_symlink("../dotfiles/quorvane-settings.json", path_);

    ASSERT_TRUE(save_settings_file(path_, some_settings()));

    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(fs::read_symlink(path_), "../dotfiles/quorvane-settings.json");
    EXPECT_EQ(read_file(elsewhere), settings_file_text(some_settings()));
    // Looks beside the target and beside the link, so a temporary file left in either folder is
    // noticed.
    EXPECT_FALSE(fs::exists(temporary_path_for(elsewhere)));
    EXPECT_FALSE(fs::exists(temporary_path_for(path_)));
    EXPECT_EQ(load_settings_file(path_), some_settings());
}

TEST_F(SettingsFile, SaveKeepsTheFilesPermissionBits) {
    // Fixes the mask, which belongs to the whole process, so the result does not depend on who
    // runs the tests. A file created with 0666 would then get 0644, which is neither mode tried
    // below; a match means the old file's bits were carried over.
    const mode_t previous_mask = ::umask(022);
    fs::create_directories(path_.parent_path());
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
        write_file(path_, "{}");
        fs::permissions(path_, mode);
        ASSERT_TRUE(save_settings_file(path_, some_settings()));
        EXPECT_EQ(fs::status(path_).permissions(), mode);
        EXPECT_EQ(load_settings_file(path_), some_settings());
    }
    ::umask(previous_mask);
}

TEST_F(SettingsFile, NonUtf8FileGivesDefaults) {
    fs::create_directories(path_.parent_path());
    // The byte FF cannot occur in UTF-8. It sits inside one string, yet the valid 0 at the end is
    // dropped along with it.
    write_file(path_, "{\"savedRegions\": [[\"\xFF\", 1, [0, 0, 1, 1]]], \"defaultTeamAccess\": 0}");
    EXPECT_EQ(load_settings_file(path_), Settings{});
}

// Whether the start found a file it could not read (and so keeps it before replacing it).
TEST_F(SettingsFile, OnlyARegularFileThatDidNotReadIsMarkedUnreadable) {
    fs::create_directories(path_.parent_path());
    // The last element is the expected flag. A missing file, a folder and a device also load as
    // defaults, but they hold no settings text worth keeping, so they are not marked.
    const std::vector<std::tuple<std::string, std::function<void()>, bool>> cases = {
        {"no file", [] {}, false},
        {"valid settings", [&] { write_file(path_, R"({"defaultTeamAccess": 10})"); }, false},
        {"a wrong type", [&] { write_file(path_, R"({"defaultIsPublic": "yes"})"); }, true},
        {"not UTF-8", [&] { write_file(path_, "{\"x\": \"\xFF\"}"); }, true},
        {"too large",
         [&] {
             write_file(path_, "{}");
             fs::resize_file(path_, max_settings_file_size + 1);
         },
         true},
        {"a folder", [&] { fs::create_directories(path_); }, false},
        {"a link to a device", [&] { fs::create_symlink("/dev/zero", path_); }, false},
    };
    for (const auto& [kind, make, unreadable] : cases) {
        SCOPED_TRACE(kind);
        make();
        EXPECT_EQ(read_settings_file(path_).unreadable, unreadable);
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
}

TEST_F(SettingsFile, AnUnreadableFileIsKeptAsideAndOnlyTheNewestFewStay) {
    fs::create_directories(path_.parent_path());
    const fs::path folder = path_.parent_path();
    // Four older copies, with stamps whose alphabetical order is also their order in time.
    for (const char* stamp : {"20200101T000000Z", "20210101T000000Z", "20220101T000000Z", "20230101T000000Z"})
        write_file(folder / (std::string("settings.json.unreadable-") + stamp), stamp);
    write_file(folder / "notes.txt", "mine");
    write_file(path_, "{\"broken\"");

    const auto kept = keep_unreadable_settings_file(path_);
    ASSERT_TRUE(kept.has_value()) << kept.error();
    // The file is moved away and not copied, so the path is free for new settings.
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(kept->parent_path(), folder);
    EXPECT_EQ(read_file(*kept), "{\"broken\"");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order. Once sorted, the new copy comes last because its
    // stamp is later than 2023.
    std::sort(names.begin(), names.end());
    // Three copies remain: the new one and the two newest of the four older ones. The 2020 and
    // 2021 copies are gone, while the unrelated notes.txt survives the clean-up.
    EXPECT_EQ(names,
              (std::vector<std::string>{"notes.txt", "settings.json.unreadable-20220101T000000Z",
                                        "settings.json.unreadable-20230101T000000Z", kept->filename().string()}));

    // A second one within the same second gets a name of its own.
    write_file(path_, "again");
    const auto second = keep_unreadable_settings_file(path_);
    ASSERT_TRUE(second.has_value()) << second.error();
    // Without a distinct name the second move would replace the first copy, whose content is
    // checked again below.
    EXPECT_NE(*second, *kept);
    EXPECT_EQ(read_file(*second), "again");
    EXPECT_EQ(read_file(*kept), "{\"broken\"");
}

TEST_F(SettingsFile, AnUnreadableFileBehindALinkIsKeptBesideItsTarget) {
    const fs::path elsewhere = root_ / "dotfiles" / "quorvane-settings.json";
    fs::create_directories(elsewhere.parent_path());
    fs::create_directories(path_.parent_path());
    write_file(elsewhere, "[1, 2, 3, 4, 5, 6, 7]");
    fs::create_symlink(elsewhere, path_);

    const auto kept = keep_unreadable_settings_file(path_);
    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_EQ(kept->parent_path(), elsewhere.parent_path());
    EXPECT_EQ(read_file(*kept), "[1, 2, 3, 4, 5, 6, 7]");
    // Looks at the link itself and does not follow it, so this holds even though its target has
    // been moved away.
    EXPECT_TRUE(fs::is_symlink(path_));
}

// The program's own reader stops at max_settings_file_size: a change that would make the file
// larger is refused whole, and what was saved stays readable.
TEST_F(SettingsFile, AChangeBeyondWhatTheReaderTakesIsRefused) {
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    // Copied because the setenv below may invalidate the pointer. The optional keeps "was not set"
    // apart from "was set to nothing", so the right state can be put back.
    const std::optional<std::string> restore = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    {
        // Lives in an inner block, so the shell is gone before the environment changes back.
        test::HeadlessApp shell;
        SettingsState state;
        // 6 MiB of text. Two such names make about 12 MiB and fit under the limit of 16 MiB; a
        // third would bring it to about 18 MiB.
        const std::string long_name(6u << 20, 'n');
        const auto add = [&](std::string name) {
            // The change moves the name out, so a single run of it adds the right region; a second
            // run would add one with an emptied name.
            return change_settings(shell.app(), state, [&](Settings& settings) {
                settings.saved_regions.push_back(SavedRegion{std::move(name), 1, {0, 0, 100, 100}});
            });
        };
        ASSERT_TRUE(add(long_name + "1"));
        ASSERT_TRUE(add(long_name + "2"));
        const std::string before = read_file(path_);

        const auto third = add(long_name + "3");
        ASSERT_FALSE(third.has_value());
        EXPECT_THAT(third.error(),
                    ::testing::StartsWith("Couldn't save your settings: they would take more than 16 MiB"));
        // The refused region must be missing from memory as well as from the file, otherwise the
        // next small change would try to save it again and fail too.
        EXPECT_EQ(state.copy().saved_regions.size(), 2u);
        EXPECT_EQ(read_file(path_), before);
        EXPECT_EQ(load_settings_file(path_).saved_regions.size(), 2u);
        // Smaller changes still go through.
        EXPECT_TRUE(change_settings(shell.app(), state, [](Settings& settings) { settings.default_team_access = 0; }));
        EXPECT_EQ(load_settings_file(path_).default_team_access, 0);
    }
    if (restore) {
        ::setenv("XDG_CONFIG_HOME", restore->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace quorvane::commands
