// The short-exchange helpers over a socket pair: what read_line takes and what it refuses.
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/posix/unix_socket.h"

namespace quorvane::shell::posix {
namespace {

using namespace std::chrono_literals;

struct SocketPair {
    Fd reader;
    Fd writer;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        reader = Fd(fds[0]);
        writer = Fd(fds[1]);
    }
    // Bytes sent and not read yet.
    int unread() const {
        int count = -1;
        EXPECT_EQ(::ioctl(reader.get(), FIONREAD, &count), 0);
        return count;
    }
};

TEST(ReadLine, TakesALineUpToTheLimitAndNothingAfterIt) {
    struct Case {
        std::string_view sent;
        std::optional<std::string_view> line;  // none: refused as too long
        int left;                              // bytes still unread afterwards
    };
    for (const Case& c : {
             Case{"12345678\n", "12345678", 0},
             Case{"abc\ndef\n", "abc", 4},
             Case{"\n", "", 0},
             // Its end comes in the same read as its last bytes: still one byte too many, and
             // refused before any of it is taken.
             Case{"123456789\n", std::nullopt, 10},
             Case{"0123456789abcdefghijklmnopqrstuvwxyz", std::nullopt, 36},
         }) {
        SocketPair pair;
        ASSERT_TRUE(write_all(pair.writer.get(), c.sent, 1s));
        const auto line = read_line(pair.reader.get(), 8, 1s);
        if (c.line) {
            ASSERT_TRUE(line) << c.sent << ": " << line.error().message;
            EXPECT_EQ(*line, *c.line) << c.sent;
        } else {
            ASSERT_FALSE(line) << c.sent << ": " << *line;
            EXPECT_EQ(line.error().message, "line too long");
        }
        EXPECT_EQ(pair.unread(), c.left) << c.sent;
    }
}

TEST(ReadLine, ALineThatNeverEndsWithinTheTimeIsNoLine) {
    SocketPair pair;
    ASSERT_TRUE(write_all(pair.writer.get(), "abc", 1s));
    EXPECT_FALSE(read_line(pair.reader.get(), 8, 50ms));
}

}  // namespace
}  // namespace quorvane::shell::posix
