// The shared test kit's own promises: what a test relies on when it takes a folder from it,
// polls with it, or drives an in-process application through it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kit/headless_app.h"
#include "kit/temp_dir.h"
#include "kit/wait.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

TEST(TestKitTempDir, EachIsAFreshOwnerOnlyFolderRemovedWithWhatItHolds) {
    fs::path first;
    fs::path nested;
    {
        TempDir a;
        TempDir b;
        // The path is copied out because the folder's object is gone by the time its removal is
        // checked.
        first = a.path();
        EXPECT_NE(a.path(), b.path());
        for (const TempDir* dir : {&a, &b}) {
            EXPECT_TRUE(fs::is_directory(dir->path()));
            EXPECT_TRUE(fs::is_empty(dir->path()));
            EXPECT_EQ(dir->path().parent_path(), fs::temp_directory_path());
            // The mask leaves just the permission bits, so the comparison means read, write and
            // search for the owner and nothing for others.
            EXPECT_EQ(fs::status(dir->path()).permissions() & fs::perms::all, fs::perms::owner_all);
        }
        fs::create_directories(a.path() / "run" / "deeper");
        // The temporary stream closes at the end of the statement, so the file is complete on
        // disk.
        std::ofstream(a.path() / "run" / "deeper" / "settings.json") << "{}";

        TempDir inside(a.path() / "run");
        nested = inside.path();
        EXPECT_EQ(nested.parent_path(), a.path() / "run");
    }
    // Leaving the block destroys the objects in reverse order: the nested folder goes first, then
    // the outer one with the file still in it.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(nested));
}

TEST(TestKitTempDir, AParentThatIsMissingIsAnErrorNotAFolderElsewhere) {
    TempDir dir;
    EXPECT_THROW(TempDir(dir.path() / "missing"), std::runtime_error);
    // The failed attempt must not have created the missing parent either.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TestKitWait, EventuallyReturnsOnceTheCheckHoldsAndGivesUpAfterItsBound) {
    std::atomic<int> looks{0};
    std::atomic<bool> set{false};
    // Holds from the third look on.
    std::jthread setter([&](const std::stop_token& stop) {
        while (looks < 3 && !stop.stop_requested()) std::this_thread::yield();
        set = true;
    });
    // The flag is set only after three looks have been counted, so the first three cannot all be
    // skipped. If polling gave up early, the thread's stop request would end its loop and the join
    // would not hang.
    EXPECT_TRUE(eventually([&] {
        ++looks;
        return set.load();
    }));
    EXPECT_GE(looks.load(), 3);

    int never = 0;
    EXPECT_FALSE(eventually([&] { return ++never < 0; }, std::chrono::milliseconds(30)));
    EXPECT_GE(never, 2) << "it looked again before giving up";
}

TEST(TestKitHeadlessApp, RecordsTheAskedEventsInOrderAndSettlesWhatOtherThreadsPosted) {
    HeadlessApp shell;
    shell.record_events({"kit:first", "kit:second"});
    ASSERT_TRUE(shell.app().emit("kit:second", 1));
    ASSERT_TRUE(shell.app().emit("kit:ignored", 2));
    ASSERT_TRUE(shell.app().emit("kit:first", "three"));
    shell.settle();
    // The order is that of sending, not of the names passed to record_events, and the event nobody
    // asked for is absent.
    EXPECT_EQ(shell.events(), (std::vector<SentEvent>{{"kit:second", 1}, {"kit:first", "three"}}));
    EXPECT_EQ(shell.take_events().size(), 2u);
    EXPECT_TRUE(shell.take_events().empty());

    // A window request from this thread is posted; once settled its result shows.
    shell.open_window("kit");
    ASSERT_TRUE(shell.exists("kit"));
    ASSERT_TRUE(shell.app().get_window("kit")->minimize());
    ASSERT_TRUE(shell.flags("kit").has_value());
    EXPECT_TRUE(shell.flags("kit")->minimized);
    // An unknown window gives an empty result here and a null over the page's socket below.
    EXPECT_FALSE(shell.flags("none").has_value());

    // A page reaches the same application over its socket.
    auto page = shell.open_page("kit");
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(window_state(*page, "kit").at("minimized"), true);
    EXPECT_EQ(window_state(*page, "none"), nullptr);
    EXPECT_EQ(shell.stop(), 0);
}

}  // namespace
}  // namespace quorvane::test
