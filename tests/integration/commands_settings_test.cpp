// settings.json as the program reads it at start and writes it after every change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>

#include "kit/build_paths.h"
#include "kit/page_client.h"
#include "kit/program.h"
#include "kit/temp_dir.h"

namespace quorvane::test {
namespace {

using ::testing::HasSubstr;
using Json = support::json::Value;
namespace fs = std::filesystem;

// Checks how settings.json is read at start, rewritten after a change and protected when reading
// or writing goes wrong. A test usually puts a file in place with write_settings(), calls start()
// so that the program reads it, changes something through the page and compares both the answers
// and the bytes on disk. stop() followed by start() shows what outlasts the process, as the folder
// and user stay the same. The last test breaks the disk after the start, using mounts, a file-size
// limit or permissions, to show that memory and file may then differ.
class CommandsSettings : public ::testing::Test {
  protected:
    fs::path settings_file() const { return user.config_home / "com.quorvane.desktop" / "settings.json"; }

    // The temporary stream is closed at the end of its statement, so the bytes are in the file
    // before a following start() reads it. An existing file is replaced.
    void write_settings(std::string_view text) const {
        fs::create_directories(settings_file().parent_path());
        std::ofstream(settings_file(), std::ios::binary) << text;
    }

    // A missing file also gives an empty string, so tests that care about existence ask fs::exists
    // instead.
    std::string read_settings() const {
        std::ifstream file(settings_file(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    // Starts the program (again) for the same user and connects as the main window's page; with a
    // shell command line, through /bin/sh running it first (then "$0" is the program).
    PageClient& start(std::string shell_prelude = {}) {
        // The client goes before the program it is connected to. The socket file is not removed
        // here; stop() does that.
        page.reset();
        program.reset();
        // The log goes to standard error, where wait_for_error_text() can find it.
        const std::map<std::string, std::string> log = {{"QUORVANE_HEADLESS_LOG", "stderr"}};
        if (shell_prelude.empty()) {
            program.emplace(Program::start(headless_binary(), user, {}, log));
        } else {
            // With `sh -c`, the first argument after the command text becomes $0, here the
            // program's path. `exec` replaces the shell, so limits and ignored signals set by the
            // prelude carry over and kill() reaches the program itself, not a shell around it.
            program.emplace(Program::start("/bin/sh", user,
                                           {"-c", shell_prelude + "; exec \"$0\"", headless_binary().string()}, log));
        }
        auto opened = PageClient::open(user.socket, "main");
        if (!opened) throw std::runtime_error(opened.error() + program->standard_error());
        page.emplace(std::move(*opened));
        return *page;
    }

    // Needs a started program, as the optional is dereferenced unchecked. The socket path is
    // removed so that the next start does not meet the old one.
    void stop() {
        page.reset();
        program->kill();
        program.reset();
        fs::remove(user.socket);
    }

    TempDir dir;
    UserEnvironment user{dir.path()};
    // Empty until start(), which lets a test write settings.json before the program reads it.
    std::optional<Program> program;
    std::optional<PageClient> page;
};

TEST_F(CommandsSettings, FreshStartHasTheDefaultsAndCreatesNoFile) {
    PageClient& main = start();
    EXPECT_EQ(main.invoke("get_guide_defaults").value(), Json::parse(R"({"isPublic":true,"teamAccess":20})"));
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(CommandsSettings, GuideDefaultsStoreOnlyKnownTeamAccess) {
    PageClient& main = start();
    // 0, 10 and 20 are kept; anything else, such as 15 or -1, becomes 20. The smallest 64-bit
    // value is written as a subtraction because its positive counterpart does not fit the
    // literal's type. The closing 0 leaves the value that the file comparison below expects.
    const std::pair<Json, std::int64_t> cases[] = {
        {0, 0}, {10, 10}, {20, 20}, {15, 20}, {-1, 20}, {Json(-9223372036854775807LL - 1), 20}, {0, 0}};
    for (const auto& [sent, stored] : cases) {
        ASSERT_EQ(main.invoke("set_guide_defaults", {{"isPublic", true}, {"teamAccess", sent}}).value(), nullptr);
        EXPECT_EQ(main.invoke("get_guide_defaults").value(), (Json{{"isPublic", true}, {"teamAccess", stored}}))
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
    // value() throws if the change was refused, so the restart is not reached with nothing saved.
    start().invoke("set_guide_defaults", {{"isPublic", false}, {"teamAccess", 10}}).value();
    // The program is killed right after its answer, so the next start can only find what had
    // reached the file by then.
    stop();
    EXPECT_EQ(start().invoke("get_guide_defaults").value(), Json::parse(R"({"isPublic":false,"teamAccess":10})"));
}

TEST_F(CommandsSettings, FileWithOneWrongValueIsDiscardedAsAWholeAndLeftAlone) {
    // The 10 is valid by itself. Getting 20 back shows that it was dropped along with the faulty
    // flag.
    const std::string faulty = R"({"defaultTeamAccess": 10, "defaultIsPublic": "yes"})";
    write_settings(faulty);
    EXPECT_EQ(start().invoke("get_guide_defaults").value(), Json::parse(R"({"isPublic":true,"teamAccess":20})"));
    EXPECT_EQ(read_settings(), faulty);
}

TEST_F(CommandsSettings, DeleteSavedRegionRemovesEveryMatchAndHidesTheReservedName) {
    // Rectangles are given both as objects and as arrays of four numbers. Two regions share the
    // name "Editor" on different displays, and "editor" differs from them only in case.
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
    // Both "Editor" entries are gone and "__last" is left out of the answer, which leaves one
    // region. Its array [5, 6, 7, 8] comes back as an object with x 5, y 6, w 7 and h 8.
    EXPECT_EQ(*remaining, Json::parse(R"([{"name":"editor","displayId":2,"rect":{"x":5.0,"y":6.0,"w":7.0,"h":8.0}}])"));
    const std::string written = read_settings();
    EXPECT_THAT(written, HasSubstr("\"name\": \"__last\",\n      \"displayId\": 1"));  // still stored
    EXPECT_THAT(written, HasSubstr("\"lastRegion\": {\n    \"name\": \"__last\""));
    // A key the program does not know is lost as soon as the file is rewritten.
    EXPECT_EQ(written.find("legacyKey"), std::string::npos);
    EXPECT_EQ(written.find("\"Editor\""), std::string::npos);

    // The reserved name can still be deleted from the list; the last region stays.
    ASSERT_TRUE(main.invoke("delete_saved_region", {{"name", "__last"}}));
    // "__last" stood first in the stored list before; now the list opens with "editor".
    EXPECT_THAT(read_settings(), HasSubstr("\"savedRegions\": [\n    {\n      \"name\": \"editor\""));
    EXPECT_THAT(read_settings(), HasSubstr("\"lastRegion\": {\n    \"name\": \"__last\""));
}

TEST_F(CommandsSettings, DeletingANameNobodyHasStillRewritesTheFile) {
    write_settings(R"({"defaultTeamAccess": 0, "legacyKey": 1})");
    PageClient& main = start();
    EXPECT_EQ(main.invoke("delete_saved_region", {{"name", "Nothing"}}).value(), Json::array());
    // The unknown key disappearing is the proof of a rewrite, while the 0 below shows that the
    // values read at start were written back and not the defaults.
    EXPECT_EQ(read_settings().find("legacyKey"), std::string::npos);
    EXPECT_THAT(read_settings(), HasSubstr("\"defaultTeamAccess\": 0,"));
}

TEST_F(CommandsSettings, TrayVisibilityChangesNothingAndWritesNothing) {
    PageClient& main = start();
    EXPECT_EQ(main.invoke("set_tray_visible", {{"visible", false}}).value(), nullptr);
    EXPECT_FALSE(fs::exists(settings_file()));
    // The string "false" is not converted to a flag.
    auto wrong = main.invoke("set_tray_visible", {{"visible", "false"}});
    ASSERT_FALSE(wrong);
    EXPECT_THAT(wrong.error().get<std::string>(), HasSubstr("`visible`"));
}

// The files kept beside settings.json because they did not read, oldest first.
std::vector<fs::path> kept_files(const fs::path& folder) {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("settings.json.unreadable-")) kept.push_back(entry.path());
    }
    // Directory iteration has no set order. Sorting by path gives the oldest first as long as the
    // suffixes sort by age.
    std::sort(kept.begin(), kept.end());
    return kept;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A file that does not read gives the defaults, and the first change keeps its bytes beside it
// before the new settings replace it; later changes keep nothing more.
TEST_F(CommandsSettings, AFileThatDidNotReadIsKeptAsideBeforeTheFirstChange) {
    const std::string regions =
        R"("savedRegions": [{"name": "Editor", "displayId": 1, "rect": {"x": 0, "y": 0, "w": 800, "h": 600}}])";
    // Apart from the empty file, the cases contain a good region, so an empty list after the start
    // shows that nothing was salvaged. A hex escape takes in all hex digits after it; `{` and the
    // quote are none, so the bytes stay as meant.
    const std::pair<std::string_view, std::string> cases[] = {
        {"a value of the wrong type", "{" + regions + R"(, "defaultIsPublic": "yes"})"},
        {"cut short", "{" + regions + R"(, "defaultTea)"},
        {"a byte-order mark", "\xEF\xBB\xBF{" + regions + "}"},
        {"not UTF-8", "{" + regions + R"(, "x": ")" + "\xFF\"}"},
        {"empty", ""},
    };
    for (const auto& [kind, faulty] : cases) {
        SCOPED_TRACE(kind);
        // Removes the file kept by the previous case, which would otherwise spoil the count of one
        // below.
        fs::remove_all(settings_file().parent_path());
        write_settings(faulty);
        PageClient& main = start();
        EXPECT_EQ(main.invoke("home_context").value().at("savedRegions"), Json::array());
        ASSERT_EQ(main.invoke("set_guide_defaults", {{"isPublic", false}, {"teamAccess", 10}}).value(), nullptr);

        const auto kept = kept_files(settings_file().parent_path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_bytes(kept[0]), faulty);
        EXPECT_THAT(read_settings(), HasSubstr("\"defaultTeamAccess\": 10,"));
        // Standard error arrives separately from the reply, so the text is waited for.
        EXPECT_TRUE(program->wait_for_error_text("settings.json could not be read at start; kept it as"));

        ASSERT_TRUE(main.invoke("set_guide_defaults", {{"isPublic", true}, {"teamAccess", 0}}));
        EXPECT_EQ(kept_files(settings_file().parent_path()).size(), 1u);
        stop();
        // Public with 0 differs both from the defaults and from the first change, so it can only
        // come from the second.
        EXPECT_EQ(start().invoke("get_guide_defaults").value(), (Json{{"isPublic", true}, {"teamAccess", 0}}));
        stop();
    }
}

// A small filesystem of the test's own over `folder`, in a mount namespace of this process, so that
// nothing of it outlives the test; false where this process may not mount.
bool mount_small_filesystem(const fs::path& folder) {
    // Static, so the process leaves its namespace once however many cases ask. Marking the whole
    // tree private keeps later mounts from spreading back to the namespace it came from. A program
    // started afterwards inherits the namespace and sees the mounts.
    static const bool own_namespace =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    fs::create_directories(folder);
    // The small size lets fill_filesystem() finish after at most 64 blocks of 4096 bytes.
    return own_namespace && ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") == 0;
}

// Takes up what is left of the filesystem that holds `folder`.
void fill_filesystem(const fs::path& folder) {
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    // A short write still counts as progress; the loop ends with the write that fails. errno is
    // checked before close(), which could change it.
    while (::write(fd, block.data(), block.size()) > 0) {}
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
}

// A save that cannot be written is answered with its reason; the change holds for this run and the
// file keeps what it had.
TEST_F(CommandsSettings, ASaveThatCannotBeWrittenIsReportedAndTheChangeHoldsForThisRun) {
    struct Case {
        std::string_view kind;
        bool own_filesystem = false;       // the settings folder is a small filesystem of its own
        std::string shell_prelude;         // how the program is started
        std::function<void()> break_disk;  // after the start
        std::string_view reason;
    };
    const auto folder = [this] { return settings_file().parent_path(); };
    // The size-limit case needs no later break, since the limit holds from the start and does not
    // hinder reading. Ignoring XFSZ survives the exec; without that the signal would end the
    // program where the write should return an error.
    const Case cases[] = {
        {"a full filesystem", true, "", [&] { fill_filesystem(folder()); }, "No space left on device"},
        {"a read-only filesystem", true, "",
         [&] {
             // Together these flags make just this mount point read-only. A failed ASSERT leaves
             // the lambda, not the test.
             ASSERT_EQ(::mount(nullptr, folder().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
                 << std::strerror(errno);
         },
         "Read-only file system"},
        // A write past the file-size limit fails as a full disk does, on the real file path.
        {"a write refused as too large", false, "trap '' XFSZ; ulimit -f 0", [] {}, "failed: File too large"},
        {"a read-only folder", false, "",
         [&] { fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec); },
         "failed: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Matches the case by its text, so renaming the case means changing this line too.
        if (c.kind == "a read-only folder" && ::geteuid() == 0) {
            // Permissions do not hold for root (the read-only filesystem does).
            std::cout << "skipped the read-only folder: running as root\n";
            continue;
        }
        // The mount comes before write_settings(), because it hides whatever the folder held.
        if (c.own_filesystem && !mount_small_filesystem(folder())) {
            std::cout << "skipped " << c.kind << ": this process may not mount a filesystem of its own\n";
            continue;
        }
        fs::create_directories(settings_file().parent_path());
        fs::permissions(settings_file().parent_path(), fs::perms::owner_all);
        // Both values differ from what the changes below ask for, so an unchanged file cannot be
        // mistaken for a saved one.
        const std::string before =
            R"({"savedRegions": [{"name": "Editor", "displayId": 1, "rect": [0, 0, 800, 600]}], "defaultTeamAccess": 0})";
        write_settings(before);
        PageClient& main = start(c.shell_prelude);
        // Only now, after the program has read a good file; the failures below are then purely
        // about writing.
        c.break_disk();

        auto saved = main.invoke("set_guide_defaults", {{"isPublic", false}, {"teamAccess", 10}});
        ASSERT_FALSE(saved);
        EXPECT_THAT(saved.error().get<std::string>(), ::testing::StartsWith("Couldn't save your settings: "));
        EXPECT_THAT(saved.error().get<std::string>(), HasSubstr(c.reason));
        // The refused save still took effect in memory: the answer is 10 while the file says 0.
        EXPECT_EQ(main.invoke("get_guide_defaults").value(), (Json{{"isPublic", false}, {"teamAccess", 10}}));

        auto deleted = main.invoke("delete_saved_region", {{"name", "Editor"}});
        ASSERT_FALSE(deleted);
        EXPECT_THAT(deleted.error().get<std::string>(), ::testing::StartsWith("Couldn't save your settings: "));
        EXPECT_EQ(main.invoke("home_context").value().at("savedRegions"), Json::array());

        // A capture start has no page waiting for a settings error: it is shown with "app:error".
        ASSERT_TRUE(main.listen("app:error"));
        const Json display = main.invoke("home_context").value().at("displays").at(0).at("id");
        // The start is refused for the missing sign-in, so the reply has no room for the settings
        // error, which has to come as an event.
        EXPECT_EQ(main.invoke("start_full_screen", {{"displayId", display}}), Reply(std::unexpected("not_signed_in")));
        const auto told = main.next_event("app:error");
        ASSERT_TRUE(told.has_value());
        EXPECT_THAT(told->at("payload").get<std::string>(), ::testing::StartsWith("Couldn't save your settings: "));

        EXPECT_EQ(read_settings(), before);
        // += extends the file name to settings.json.tmp, where / would add a path component. A
        // failed save must leave no such file behind.
        EXPECT_FALSE(fs::exists(fs::path(settings_file()) += ".tmp"));
        // The program is stopped before its folder is unmounted; the detach flag lets the unmount
        // succeed even if something still holds the filesystem.
        stop();
        if (c.own_filesystem) {
            EXPECT_EQ(::umount2(folder().c_str(), MNT_DETACH), 0) << std::strerror(errno);
        }
        // Runs after the unmount, so it acts on the plain folder and not on a read-only mount. It
        // gives back the write permission needed by the next case and by the removal of the
        // temporary folder.
        fs::permissions(folder(), fs::perms::owner_all);
    }
}

}  // namespace
}  // namespace quorvane::test
