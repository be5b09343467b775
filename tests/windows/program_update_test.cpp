// An update of the Windows program under Wine as the settings' "Check now" runs it, against a
// release server of the tests' own (tests/windows/update-release, a CTest fixture): the page checks
// and installs through the shell's updater; a package whose bytes do not match its signature is
// refused and nothing runs; a good one is saved into a folder of its own and started passively
// (the installer stand-in records its command line), and the program ends so that it can replace
// the program's files.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "kit/wait.h"
#include "program_test.h"
#include "support/text.h"
#include "test_files.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Where the fixture serves the release, and the key it signed with.
std::map<std::string, std::string> release() {
    std::map<std::string, std::string> values;
    std::istringstream lines(read_file(test_folder() / "update-release" / "release.env"));
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    return values;
}

fs::path temporary_folder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    return fs::path(std::wstring(temp, length));
}

// The updates' folders in the user's temporary folder.
std::vector<fs::path> update_folders() {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temporary_folder(), error))
        if (entry.path().filename().wstring().starts_with(L"quorvane-update-")) found.push_back(entry.path());
    return found;
}

void remove_update_folders() {
    for (const auto& folder : update_folders()) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

class AppUpdate : public ProgramTest {
  protected:
    void SetUp() override {
        served_ = release();
        ASSERT_TRUE(served_.contains("origin")) << "the release fixture did not run";
        remove_update_folders();
    }
    void TearDown() override {
        remove_update_folders();
        ProgramTest::TearDown();
    }
    std::map<std::string, std::string> environment(const std::string& manifest) {
        return {{"QUORVANE_UPDATER_ENDPOINT", served_.at("origin") + "/" + manifest},
                {"QUORVANE_UPDATER_PUBKEY", served_.at("QUORVANE_UPDATER_PUBKEY")}};
    }

  private:
    std::map<std::string, std::string> served_;
};

TEST_F(AppUpdate, ADownloadThatDoesNotMatchItsSignatureIsRefusedAndNothingRuns) {
    ProgramRun& run = start({}, environment("corrupt.json"));
    auto page = run.page("main");
    ASSERT_TRUE(page) << page.error();
    const auto update = page->invoke("updater|check");
    ASSERT_TRUE(update) << update.error().dump() << run.logs();
    ASSERT_TRUE(update->is_object()) << update->dump();
    EXPECT_EQ(update->at("version"), "9.0.0");
    const auto installed = page->invoke("updater|download_and_install", {{"rid", update->at("rid")}}, 60s);
    ASSERT_FALSE(installed) << "a package that does not match its signature was installed";
    EXPECT_THAT(installed.error().dump(), HasSubstr("signature")) << installed.error().dump();
    EXPECT_THAT(update_folders(), IsEmpty()) << "nothing of the package is kept, nothing is started";
    EXPECT_FALSE(run.wait(1s)) << "the program ended\n" << run.logs();
    // The page may ask again and is refused again; the program goes on.
    const auto again = page->invoke("updater|check");
    ASSERT_TRUE(again && again->is_object()) << run.logs();
    EXPECT_FALSE(page->invoke("updater|download_and_install", {{"rid", again->at("rid")}}, 60s));
    ::PostMessageW(window_of(web_view(*page, "main")), WM_CLOSE, 0, 0);
    EXPECT_EQ(run.wait(20s), 0u) << run.logs();
}

TEST_F(AppUpdate, AVerifiedPackageIsStartedPassivelyFromAFolderOfItsOwnAndTheProgramEnds) {
    ProgramRun& run = start({}, environment("latest.json"));
    auto page = run.page("main");
    ASSERT_TRUE(page) << page.error();
    const auto update = page->invoke("updater|check");
    ASSERT_TRUE(update && update->is_object()) << run.logs();
    EXPECT_EQ(update->at("version"), "9.0.0");
    // The program ends as its installer starts: the answer may never come.
    (void)page->invoke("updater|download_and_install", {{"rid", update->at("rid")}}, 5s);
    EXPECT_EQ(run.wait(30s), 0u) << "the program did not end for its installer\n" << run.logs();

    // The installer ran with the updater's options from its own folder, as it was downloaded.
    std::string command;
    fs::path folder;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& f : update_folders()) {
                // The stand-in writes its command line as UTF-16.
                const std::string bytes = read_file(f / "arguments.txt");
                if (!bytes.empty()) {
                    folder = f;
                    command = support::text::utf16_to_utf8(
                        std::u16string_view(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2));
                    return true;
                }
            }
            return false;
        },
        20s))
        << "the installer did not run\n"
        << run.logs();
    EXPECT_EQ(read_file(folder / "quorvane-desktop-setup.exe"), read_file(test_folder() / "installer_stand_in.exe"));
    EXPECT_THAT(command, EndsWith("\\quorvane-desktop-setup.exe\" /P /R"));
    EXPECT_THAT(command, HasSubstr(folder.filename().string()));
}

}  // namespace
}  // namespace quorvane::test
