// The OS half of the single-instance service, in this process: each claim opens the lock file on
// its own, so a second claim behaves like a second start.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "kit/temp_dir.h"
#include "shell/native.h"

namespace quorvane::shell {
namespace {

class RuntimeDir : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) old_ = old;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (old_) {
            ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }

    // Collects hand-overs as the listener thread delivers them.
    struct Inbox {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::string> messages;
        native::HandoverCallback callback() {
            return [this](std::string message) {
                std::lock_guard lock(mutex);
                messages.push_back(std::move(message));
                cv.notify_all();
            };
        }
        std::vector<std::string> wait_for(std::size_t count) {
            std::unique_lock lock(mutex);
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return messages.size() >= count; });
            return messages;
        }
    };

    test::TempDir folder_;
    const std::filesystem::path dir_ = folder_.path();
    std::optional<std::string> old_;
};

TEST_F(RuntimeDir, ASecondClaimHandsItsLineToTheFirst) {
    Inbox inbox;
    auto first = native::claim_single_instance("com.quorvane.sitest", "first", inbox.callback());
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_NE(*first, nullptr);

    auto second = native::claim_single_instance("com.quorvane.sitest", R"({"args":["prog","x"],"cwd":"/w"})", nullptr);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, nullptr);  // handed over: the caller ends its process
    EXPECT_EQ(inbox.wait_for(1), (std::vector<std::string>{R"({"args":["prog","x"],"cwd":"/w"})"}));
}

TEST_F(RuntimeDir, AReleasedClaimLetsTheNextStartBeTheInstance) {
    Inbox inbox;
    auto first = native::claim_single_instance("com.quorvane.sitest", "a", inbox.callback());
    ASSERT_TRUE(first && *first);
    (*first)->release();
    auto next = native::claim_single_instance("com.quorvane.sitest", "b", inbox.callback());
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_NE(*next, nullptr);
}

TEST_F(RuntimeDir, ALeftoverSocketWithoutListenerIsTakenOver) {
    // A socket file left by an instance that died: bound, then closed without unlinking.
    const auto path = dir_ / "com.quorvane.sitest.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));

    Inbox inbox;
    auto first = native::claim_single_instance("com.quorvane.sitest", "a", inbox.callback());
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_NE(*first, nullptr);
    auto second = native::claim_single_instance("com.quorvane.sitest", "hello", nullptr);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, nullptr);
    EXPECT_EQ(inbox.wait_for(1), (std::vector<std::string>{"hello"}));
}

}  // namespace
}  // namespace quorvane::shell
