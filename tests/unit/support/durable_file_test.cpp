#include "support/durable_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "kit/temp_dir.h"

namespace quorvane::support {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class DurableFile : public ::testing::Test {
  protected:
    test::TempDir dir_;
    fs::path path_ = dir_.path() / "state.json";
};

TEST_F(DurableFile, WriteCutOffHalfwayLeavesThePreviousFileWholeAndNoTemporaryFile) {
    write_file(path_, "before");
    const std::string big(4096, 'x');

    // A file-size limit makes the write fail part of the way through, as a full disk would.
    struct rlimit previous {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto* previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    limited.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto result = replace_file_durably(path_, big);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("write"), std::string::npos) << result.error();
    EXPECT_EQ(read_file(path_), "before");
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"state.json"});
}

// The new file's permission bits: asked for, or the replaced file's, or a new file's usual ones,
// whatever the umask would have taken away.
TEST_F(DurableFile, PermissionBitsAreTheAskedOrThePreviousOnes) {
    using fs::perms;
    struct Case {
        const char* name;
        std::optional<perms> existing;  // none: no file there yet
        std::optional<perms> asked;
        perms expected;
    };
    const perms owner_rw = perms::owner_read | perms::owner_write;
    const perms usual = owner_rw | perms::group_read | perms::others_read;  // 0666 less the umask 022
    const std::vector<Case> cases = {
        {"new file", std::nullopt, std::nullopt, usual},
        {"new owner-only file", std::nullopt, owner_rw, owner_rw},
        {"replaced file keeps its bits", owner_rw | perms::group_read, std::nullopt, owner_rw | perms::group_read},
        {"replaced executable keeps its bits", perms(0755), std::nullopt, perms(0755)},
        {"asked bits win over the replaced file's", perms(0644), owner_rw, owner_rw},
    };
    const mode_t previous_mask = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path_);
        if (c.existing) {
            write_file(path_, "old");
            fs::permissions(path_, *c.existing);
        }
        ASSERT_TRUE(replace_file_durably(path_, "new", {.permissions = c.asked}));
        EXPECT_EQ(read_file(path_), "new");
        EXPECT_EQ(fs::status(path_).permissions(), c.expected);
    }
    ::umask(previous_mask);
}

TEST_F(DurableFile, AGivenTemporaryFileIsUsedAndItsLeftoverReplaced) {
    write_file(path_, "old");
    const fs::path temporary = dir_.path() / ".state.json.staged";
    write_file(temporary, "leftover of an interrupted write");

    ASSERT_TRUE(replace_file_durably(path_, "new", {.temporary = temporary}));
    EXPECT_EQ(read_file(path_), "new");
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"state.json"});

    // A temporary file that cannot be made fails the write and leaves the file as it was.
    const auto refused = replace_file_durably(path_, "newer", {.temporary = dir_.path() / "missing" / "staged"});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("open("), std::string::npos) << refused.error();
    EXPECT_EQ(read_file(path_), "new");
}

TEST_F(DurableFile, ALinkAtTheTemporaryNameIsNotWrittenThrough) {
    // Someone else's file, and a link to it where the temporary file goes.
    const fs::path other = dir_.path() / "other";
    write_file(other, "not yours");
    fs::create_symlink(other, temporary_path_for(path_));

    ASSERT_TRUE(replace_file_durably(path_, "new"));
    EXPECT_EQ(read_file(path_), "new");
    EXPECT_FALSE(fs::is_symlink(path_));
    EXPECT_EQ(read_file(other), "not yours");
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"other", "state.json"}));
}

}  // namespace
}  // namespace quorvane::support
