// The shared test kit's own promises: what a test relies on when it takes a folder from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

TEST(TestKitTempDir, EachIsAFreshOwnerOnlyFolderRemovedWithWhatItHolds) {
    // Both paths are copied out of the block, because the objects that own the folders are gone
    // when the last checks run.
    fs::path first;
    fs::path nested;
    {
        TempDir a;
        TempDir b;
        first = a.path();
        EXPECT_NE(a.path(), b.path());
        for (const TempDir* dir : {&a, &b}) {
            EXPECT_TRUE(fs::is_directory(dir->path()));
            EXPECT_TRUE(fs::is_empty(dir->path()));
            EXPECT_EQ(dir->path().parent_path(), fs::temp_directory_path());
            EXPECT_EQ(fs::status(dir->path()).permissions() & fs::perms::all, fs::perms::owner_all);
        }
        // With content two levels down, removing only an empty folder would not be enough: `first`
        // would still exist at the end.
        fs::create_directories(a.path() / "run" / "deeper");
        std::ofstream(a.path() / "run" / "deeper" / "settings.json") << "{}";

        // Declared after `a`, so it is destroyed before it: the inner folder goes first, then the
        // one that holds it.
        TempDir inside(a.path() / "run");
        nested = inside.path();
        EXPECT_EQ(nested.parent_path(), a.path() / "run");
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(nested));
}

TEST(TestKitTempDir, AParentThatIsMissingIsAnErrorNotAFolderElsewhere) {
    TempDir dir;
    EXPECT_THROW(TempDir(dir.path() / "missing"), std::runtime_error);
    // Shows that the failed attempt did not create the missing parent on its way.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace quorvane::test
