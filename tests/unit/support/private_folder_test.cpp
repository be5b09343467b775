// The program's private temporary folder: made owner-only, and refused where another user (or a
// link) could have put something in its place.
#include "support/private_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kit/temp_dir.h"
#include "unit/auth/account_fixture.h"

namespace quorvane::support {
namespace {

class PrivateFolder : public ::testing::Test {
  protected:
    void SetUp() override { env.set("TMPDIR", dir.path().string()); }
    // The folder name ends in the effective user id, so user 1000 gets quorvane-test-1000 under
    // TMPDIR.
    std::filesystem::path expected_path() const {
        return dir.path() / ("quorvane-test-" + std::to_string(::geteuid()));
    }

    test::TempDir dir;
    // Declared after dir and so destroyed before it: the environment goes first, then the folder
    // TMPDIR pointed to.
    test::ScopedEnvironment env;
};

TEST_F(PrivateFolder, IsMadeOwnerOnlyAndFoundAgain) {
    const auto folder = private_temporary_folder("quorvane-test");
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(*folder, expected_path());
    struct stat info {};
    ASSERT_EQ(::stat(folder->c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Loosened by someone: tightened again.
    ::chmod(folder->c_str(), 0755);
    EXPECT_EQ(private_temporary_folder("quorvane-test"), folder);
    ASSERT_EQ(::stat(folder->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(PrivateFolder, ALinkOrAFileInItsPlaceIsRefused) {
    std::filesystem::create_directories(dir.path() / "elsewhere");
    // The link leads to a real directory, so a check that followed links would accept it.
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere", expected_path());
    EXPECT_FALSE(private_temporary_folder("quorvane-test").has_value());
    // Removes the link itself, not its target, which frees the name for the plain file.
    std::filesystem::remove(expected_path());
    std::ofstream(expected_path()) << "x";
    EXPECT_FALSE(private_temporary_folder("quorvane-test").has_value());
}

}  // namespace
}  // namespace quorvane::support
