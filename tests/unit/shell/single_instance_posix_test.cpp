// The OS half of the single-instance service, in this process: each claim opens the lock file on
// its own, so a second claim behaves like a second start.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kit/temp_dir.h"
#include "kit/wait.h"
#include "shell/native.h"
#include "shell/posix/unix_socket.h"

namespace quorvane::shell {
namespace {

using namespace std::chrono_literals;

// Points XDG_RUNTIME_DIR at a fresh folder for each test, so that its lock and socket files meet
// neither a real instance nor another test, and puts the old value back afterwards.
class RuntimeDir : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // Copied at once, because the setenv that follows may invalidate the pointer from getenv.
        if (old) old_ = old;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        // A variable that was not set before is removed again, since an empty value is not the
        // same as none.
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
        // The callback keeps a pointer to this Inbox, so the tests declare the Inbox before the
        // claim that uses it and it is destroyed after it.
        native::HandoverCallback callback() {
            return [this](std::string message) {
                std::lock_guard lock(mutex);
                messages.push_back(std::move(message));
                cv.notify_all();
            };
        }
        std::vector<std::string> wait_for(std::size_t count) {
            std::unique_lock lock(mutex);
            // Gives up after patience and returns what is there, so a lost hand-over fails the
            // comparison instead of hanging the test.
            cv.wait_for(lock, test::patience, [&] { return messages.size() >= count; });
            return messages;
        }
    };

    // Must stay above dir_, which is initialised from it: members are built in the order they are
    // declared.
    test::TempDir folder_;
    const std::filesystem::path dir_ = folder_.path();
    std::optional<std::string> old_;
};

TEST_F(RuntimeDir, ASecondClaimHandsItsLineToTheFirst) {
    Inbox inbox;
    // A claim ends in one of three ways: an error, a non-null pointer when this start is now the
    // running instance, or null when its line was handed to the one already running.
    auto first = native::claim_single_instance("com.quorvane.sitest", "first", inbox.callback());
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_NE(*first, nullptr);

    // Needs no callback, since this start is not going to receive hand-overs itself.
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
    // The released object still exists here, so it must be release, and not destruction, that
    // frees the claim.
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
    // bind creates the file, but listen is never called, so after the close nothing answers at
    // this path.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    // Closing a Unix socket leaves its file behind. The test relies on that, so it is checked
    // first.
    ASSERT_TRUE(std::filesystem::exists(path));

    Inbox inbox;
    auto first = native::claim_single_instance("com.quorvane.sitest", "a", inbox.callback());
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_NE(*first, nullptr);
    // Shows that the claim did more than succeed: the socket now at that path is served.
    auto second = native::claim_single_instance("com.quorvane.sitest", "hello", nullptr);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, nullptr);
    EXPECT_EQ(inbox.wait_for(1), (std::vector<std::string>{"hello"}));
}

// Connections that never send their line (or only part of it) hold nothing up: each waits on
// its own while the later start's hand-over is served.
TEST_F(RuntimeDir, IdleConnectionsDoNotHoldUpALaterStart) {
    Inbox inbox;
    auto first = native::claim_single_instance("com.quorvane.sitest", "first", inbox.callback());
    ASSERT_TRUE(first && *first);
    const auto socket_path = dir_ / "com.quorvane.sitest.sock";
    // Holds the four connections open until the test ends; an Fd that went out of scope would
    // close its connection and leave nothing idle.
    std::vector<posix::Fd> idle;
    for (int i = 0; i < 4; ++i) {
        auto connection = posix::connect_unix(socket_path);
        ASSERT_TRUE(connection) << connection.error().message;
        idle.push_back(std::move(*connection));
    }
    // One connection sends the start of a line without the newline, so its reader is left waiting
    // in the middle of a line.
    ASSERT_TRUE(posix::write_all(idle.back().get(), R"({"args":["prog","quorvane://au)", 1s));

    auto second = native::claim_single_instance("com.quorvane.sitest", "quorvane://auth?state=abc", nullptr);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, nullptr);
    // Only the complete line has arrived; the unfinished one is not passed on as a message.
    EXPECT_EQ(inbox.wait_for(1), (std::vector<std::string>{"quorvane://auth?state=abc"}));
}

// What a running instance that holds the claim does with each connection, for a later start to
// meet: here a stand-in that drops the first `dropped` connections unanswered.
class StandInInstance {
  public:
    StandInInstance(const std::filesystem::path& dir, int dropped) {
        // Holds the same lock file as a real instance would, so a later claim finds the place
        // taken and turns to the socket.
        lock_ = posix::Fd(::open((dir / "com.quorvane.sitest.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        // LOCK_NB makes this fail at once, and not block, if an earlier holder in the same folder
        // has not let go.
        EXPECT_EQ(::flock(lock_.get(), LOCK_EX | LOCK_NB), 0);
        auto listener = posix::listen_unix(dir / "com.quorvane.sitest.sock");
        EXPECT_TRUE(listener) << listener.error().message;
        if (listener) listener_ = std::move(*listener);
        // Started in the constructor's body, when mutex_ and lines_ are already built although
        // they are declared after thread_.
        thread_ = std::thread([this, dropped] {
            // Serves one connection more than it drops. With dropped = 1, connection 0 is read and
            // closed without a reply, and connection 1 gets "ok".
            for (int n = 0; n < dropped + 1; ++n) {
                // Lives for one turn of the loop, so the end of the turn closes the connection.
                // That is how a try is dropped.
                posix::Fd client(::accept(listener_.get(), nullptr, nullptr));
                if (!client.valid()) return;
                // The time limit keeps a silent client from holding up the join in the destructor
                // for good.
                auto line = posix::read_line(client.get(), 1024, 5s);
                if (!line) continue;
                std::lock_guard lock(mutex_);
                // Stored before the reply is written, so a start that has its "ok" can count on
                // lines() to include its line. Dropped tries are recorded too.
                lines_.push_back(*line);
                if (n >= dropped) (void)posix::write_all(client.get(), "ok\n", 1s);
            }
        });
    }
    ~StandInInstance() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        // The thread uses the members, so it must end before they are destroyed. The shutdown
        // above makes a waiting accept fail, which ends the loop.
        thread_.join();
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    posix::Fd lock_;
    posix::Fd listener_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(RuntimeDir, ALaterStartTriesOnceMoreWhenItsFirstTryGetsNoAnswer) {
    {
        StandInInstance instance(dir_, 1);
        auto later = native::claim_single_instance("com.quorvane.sitest", "hello", nullptr);
        ASSERT_TRUE(later) << later.error().message;
        EXPECT_EQ(*later, nullptr);
        // Two entries show that the second try sent the whole line again.
        EXPECT_EQ(instance.lines(), (std::vector<std::string>{"hello", "hello"}));
    }
    {
        // Two tries unanswered: the start gives up and says why.
        StandInInstance instance(dir_, 2);
        auto later = native::claim_single_instance("com.quorvane.sitest", "hello", nullptr);
        ASSERT_FALSE(later);
        EXPECT_THAT(later.error().message,
                    ::testing::StartsWith("com.quorvane.sitest is already running, but it did not take this "
                                          "start's hand-over, tried twice ("));
        // The reason of the failed try is carried into the message: the peer closed before a reply
        // line came.
        EXPECT_THAT(later.error().message, ::testing::HasSubstr("connection closed before a full line"));
        // Unblocks the stand-in's last accept.
        (void)posix::connect_unix(dir_ / "com.quorvane.sitest.sock");
    }
}

}  // namespace
}  // namespace quorvane::shell
