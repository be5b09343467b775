// The spool of requests that wait for another attempt: what stays in memory, what goes to files,
// how files are read back, and that nothing is left behind.
#include "session/upload_spool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "kit/temp_dir.h"
#include "support/bytes.h"

namespace quorvane::session {
namespace {

using namespace std::chrono_literals;
using ::testing::UnorderedElementsAre;

constexpr std::string_view capture = "0b6f3c2e-5d4a-4f1b-8c9d-7e6a5b4c3d2e";

// A request of about `kib` KiB whose body tells the step apart.
api::ImageUpload request(int step, std::size_t kib = 4) {
    // Step 0 fills the image with 'a' and step 11 with 'l', so a mixed-up body shows at once. The
    // default of 4 gives 4 * 768 = 3072 image bytes.
    const std::string image(kib * 768, static_cast<char>('a' + step));
    return api::ImageUpload(capture, "step-" + std::to_string(step), support::as_bytes(image));
}

const std::string& request_body(int step) {
    // Built once, on the first call, which the language makes thread-safe; afterwards the vector
    // is only read, so the upload threads need no lock. Steps outside 0 to 11 make at() throw.
    static const auto bodies = [] {
        std::vector<std::string> all;
        for (int i = 0; i < 12; ++i) all.push_back(request(i).body());
        return all;
    }();
    return bodies.at(static_cast<std::size_t>(step));
}

// A missing folder counts as empty, because directory_iterator would throw on it. The order of the
// names is unspecified.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

class Spool : public ::testing::Test {
  protected:
    std::filesystem::path capture_folder() const { return dir.path() / capture; }
    UploadSpool::Held hold(UploadSpool& spool, int step) {
        return spool.hold(std::string(capture), "step-" + std::to_string(step), request(step));
    }

    // As a fixture member it outlives the spools and held requests, which are locals of the test
    // bodies.
    test::TempDir dir;
};

TEST_F(Spool, RequestsBeyondTheMemoryBudgetWaitInFilesAndComeBackTheSame) {
    const std::size_t size = request(0).body().size();
    // Two bodies fit in memory, so steps 0 and 1 stay there and steps 2 to 4 become files. With
    // room for eight read back, no attempt here has to wait.
    UploadSpool spool([this] { return dir.path(); }, {.in_memory = 2 * size, .read_back = 8 * size});
    std::vector<UploadSpool::Held> held;
    for (int step = 0; step < 5; ++step) {
        held.push_back(hold(spool, step));
        held.back().set_aside();
    }
    EXPECT_EQ(spool.bytes_in_memory(), 2 * size);
    EXPECT_THAT(names_in(capture_folder()), UnorderedElementsAre("step-2.json", "step-3.json", "step-4.json"));
    for (int step = 0; step < 5; ++step) {
        auto attempt = held[step].for_attempt();
        ASSERT_TRUE(attempt.has_value()) << attempt.error();
        EXPECT_EQ((*attempt)->body(), request(step).body()) << step;
        held[step].set_aside();  // failed again: back to its file, which stays
    }
    EXPECT_EQ(spool.bytes_read_back(), 0u);
    EXPECT_EQ(names_in(capture_folder()).size(), 3u);

    // An upload that ends takes its file with it; the capture's folder goes with the last one.
    held.erase(held.begin() + 3);
    // Erasing index 3 move-assigns step 4 into that slot and destroys the last element, so the
    // assignment has to drop the file of step 3 and keep that of step 4.
    EXPECT_THAT(names_in(capture_folder()), UnorderedElementsAre("step-2.json", "step-4.json"));
    held.clear();
    EXPECT_FALSE(std::filesystem::exists(capture_folder()));
    EXPECT_EQ(spool.bytes_in_memory(), 0u);
}

TEST_F(Spool, ARequestIsReadBackOnlyWhenThereIsRoomAmongThoseReadBack) {
    const std::size_t size = request(0).body().size();
    // With no memory budget both requests go to files, and the read-back budget holds exactly one
    // of them.
    UploadSpool spool([this] { return dir.path(); }, {.in_memory = 0, .read_back = size});
    auto first = hold(spool, 1);
    auto second = hold(spool, 2);
    first.set_aside();
    second.set_aside();
    ASSERT_TRUE(first.for_attempt().has_value());
    EXPECT_EQ(spool.bytes_read_back(), size);
    // A deferred task would report deferred instead of timeout, hence launch::async. The attempt
    // blocks because first keeps its room until it is set aside, even though the returned value is
    // already gone.
    auto waiting = std::async(std::launch::async, [&] { return second.for_attempt().has_value(); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    first.set_aside();
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(spool.bytes_read_back(), size);
}

TEST_F(Spool, AFileThatCannotBeWrittenOrReadLosesNothingSilently) {
    // No folder to write to: the request stays in memory, over the budget.
    UploadSpool nowhere([] { return std::expected<std::filesystem::path, std::string>(std::unexpected("no folder")); },
                        {.in_memory = 0});
    auto kept = nowhere.hold(std::string(capture), "step-1", request(1));
    kept.set_aside();
    EXPECT_GT(nowhere.bytes_in_memory(), 0u);
    ASSERT_TRUE(kept.for_attempt().has_value());
    EXPECT_EQ((*kept.for_attempt())->body(), request(1).body());

    // A file that went missing is an error for the attempt, not a different request.
    UploadSpool spool([this] { return dir.path(); }, {.in_memory = 0});
    auto held = hold(spool, 2);
    held.set_aside();
    // The file still exists but is cut to 10 bytes, so the attempt has to notice incomplete
    // content.
    std::filesystem::resize_file(capture_folder() / "step-2.json", 10);
    EXPECT_FALSE(held.for_attempt().has_value());
}

TEST_F(Spool, LeftoversOfAnEarlierRunGoButCapturesInUseStay) {
    UploadSpool spool([this] { return dir.path(); }, {.in_memory = 0});
    auto held = hold(spool, 1);
    held.set_aside();
    std::filesystem::create_directories(dir.path() / "9d1c0f3e-old" / "x");
    std::ofstream(dir.path() / "9d1c0f3e-old" / "x" / "step.json") << "{}";
    std::ofstream(dir.path() / "stray.json") << "{}";
    // The nested old folder and the loose file both go; the capture's folder stays because held is
    // still alive.
    spool.remove_leftovers();
    EXPECT_THAT(names_in(dir.path()), UnorderedElementsAre(std::string(capture)));
    EXPECT_TRUE(held.for_attempt().has_value());
}

TEST_F(Spool, IdsThatAreNoPlainFileNamesNeverBecomePaths) {
    UploadSpool spool([this] { return dir.path() / "spool"; }, {.in_memory = 0});
    // From the spool folder this id would lead two levels up, to the parent of dir, where the
    // check below looks for it. The request must still come back without any file.
    auto held = spool.hold("../../escape", "step-1", request(1));
    held.set_aside();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "spool"));
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape"));
    EXPECT_TRUE(held.for_attempt().has_value());
}

class SpoolConcurrency : public Spool {};

TEST_F(SpoolConcurrency, UploadsOnManyThreadsKeepToTheBudgetsAndLeaveNothing) {
    const std::size_t size = request(0).body().size();
    UploadSpool spool([this] { return dir.path(); }, {.in_memory = 3 * size, .read_back = 2 * size});
    std::atomic<bool> within{true};
    std::vector<std::thread> uploads;
    for (int step = 0; step < 12; ++step) {
        // The step is copied because the loop variable changes while the thread runs; the rest is
        // shared by reference and outlives the joins.
        uploads.emplace_back([&, step] {
            auto held = hold(spool, step);
            for (int attempt = 0; attempt < 5; ++attempt) {
                held.set_aside();
                // Other threads may be anywhere between hold and set_aside at this moment, so the
                // limits have to hold throughout and not just at the end.
                if (spool.bytes_in_memory() > 3 * size || spool.bytes_read_back() > 2 * size) within = false;
                auto request = held.for_attempt();
                // The local variable hides the request() function here, so the expected body comes
                // from request_body().
                if (!request || (*request)->body() != request_body(step)) within = false;
            }
        });
    }
    for (auto& upload : uploads) upload.join();
    EXPECT_TRUE(within);
    EXPECT_EQ(spool.bytes_in_memory(), 0u);
    EXPECT_EQ(spool.bytes_read_back(), 0u);
    EXPECT_FALSE(std::filesystem::exists(capture_folder()));
}

}  // namespace
}  // namespace quorvane::session
