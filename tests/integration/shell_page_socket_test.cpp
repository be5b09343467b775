// The headless shell's page socket under load: a page that writes without reading, a page that
// stops reading, a burst of connects, and a process out of file descriptors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kit/wait.h"
#include "shell_test_app.h"

namespace quorvane::shell::testing {
namespace {

using test::PageClient;
using Json = support::json::Value;

sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// A raw client socket, for what PageClient would not do (writing without reading).
class RawPage {
  public:
    explicit RawPage(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = address_of(path);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawPage() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawPage(const RawPage&) = delete;
    RawPage& operator=(const RawPage&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }

    // Sends the hello and waits for the ready line.
    bool hello(std::string_view window) {
        pending_ = fmt::format("{{\"window\": \"{}\"}}\n", window);
        const auto line = read_line();
        return line && line->find("\"ready\"") != std::string::npos;
    }

    struct Flood {
        std::size_t calls = 0;  // queued to send (what did not go out yet goes out later)
        std::size_t bytes = 0;  // taken by the socket
    };
    // Sends calls of "probe" with the ids 1, 2, ... without reading anything, until `at_most`
    // bytes are out or the socket has stayed full for a while (the shell reads no more).
    Flood flood_until_the_socket_stays_full(std::size_t at_most) {
        Flood flood;
        while (flood.bytes < at_most) {
            if (pending_.empty()) {
                for (int i = 0; i < 512; ++i)
                    pending_ += fmt::format("{{\"id\": {}, \"cmd\": \"probe\"}}\n", ++flood.calls);
            }
            const ssize_t n = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                flood.bytes += static_cast<std::size_t>(n);
                pending_.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd item{fd_, POLLOUT, 0};
                if (::poll(&item, 1, 500) == 1) continue;
            }
            break;
        }
        return flood;
    }

    // Queues `text` to go out while the page waits for lines.
    void send_text(std::string_view text) { pending_ += text; }

    // The next line from the shell, sending what is still pending meanwhile.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = test::patience) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd item{fd_, static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0};
            if (::poll(&item, 1, static_cast<int>(left.count())) <= 0) continue;
            if (item.revents & POLLOUT) {
                const ssize_t sent = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent > 0) pending_.erase(0, static_cast<std::size_t>(sent));
            }
            if (!(item.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
    std::string pending_;
};

class PageSocketLoad : public ::testing::Test {
  protected:
    void start(headless::Options options) {
        Builder builder(headless::make_backend(std::move(options)));
        builder.arguments({"quorvane-desktop"}).invoke_handler([](const AppHandle&, InvokeRequest& request) {
            if (request.command != "probe") return false;
            request.responder.ok(true);
            return true;
        });
        auto app = headless::HeadlessBackgroundApp::start(std::move(builder), test_context());
        ASSERT_TRUE(app) << app.error().message;
        app_.emplace(std::move(*app));
        ASSERT_TRUE(app_->wait_until_ready());
    }

    TempDir dir_;
    std::optional<headless::HeadlessBackgroundApp> app_;
};

TEST_F(PageSocketLoad, APageThatWritesWithoutReadingIsReadNoFurtherAndLosesNothing) {
    start(test_options(dir_));
    RawPage flooding(app_->socket_path());
    ASSERT_TRUE(flooding.connected());
    ASSERT_TRUE(flooding.hello("main"));

    // Unbounded, the program would take all of it in and the socket would never stay full.
    const std::size_t at_most = 64u << 20;
    const auto [calls, bytes] = flooding.flood_until_the_socket_stays_full(at_most);
    ASSERT_GT(calls, 0u);
    EXPECT_LT(bytes, at_most);

    // Another page is served meanwhile.
    auto other = PageClient::open(app_->socket_path(), "main");
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->invoke("probe"), Json(true));

    // Once the page reads, every call it sent is answered, in order.
    for (std::size_t id = 1; id <= calls; ++id) {
        const auto reply = flooding.read_line();
        ASSERT_TRUE(reply.has_value()) << "no reply " << id << " of " << calls;
        ASSERT_EQ(Json::parse(*reply), (Json{{"id", id}, {"ok", true}})) << *reply;
    }
    EXPECT_EQ(flooding.read_line(std::chrono::milliseconds(200)), std::nullopt);
}

TEST_F(PageSocketLoad, APageThatStopsReadingIsDroppedAtTheOutputLimitAndTheOthersAreServed) {
    headless::Options options = test_options(dir_);
    options.page_limits.output_limit = 256u << 10;
    start(std::move(options));
    auto silent = PageClient::open(app_->socket_path(), "main");
    ASSERT_TRUE(silent) << silent.error();
    ASSERT_TRUE(silent->listen("test:tick"));
    auto reading = PageClient::open(app_->socket_path(), "main");
    ASSERT_TRUE(reading) << reading.error();

    // Far more than the socket buffers and the limit hold, while the silent page reads nothing.
    const Json payload = std::string(1024, 'x');
    for (int i = 0; i < 4096; ++i) ASSERT_TRUE(app_->handle().emit("test:tick", payload));

    EXPECT_TRUE(silent->closed(test::patience));
    EXPECT_EQ(reading->invoke("probe"), Json(true));
}

TEST_F(PageSocketLoad, ALineOverTheLimitIsDroppedAsItsBytesComeWhereverItsEndFalls) {
    headless::Options options = test_options(dir_);
    options.page_limits.line_bytes = 64;
    start(std::move(options));
    RawPage page(app_->socket_path());
    ASSERT_TRUE(page.connected());
    ASSERT_TRUE(page.hello("main"));
    // A call of `size` bytes, padded inside an argument's text.
    const auto call = [](int id, std::size_t size) {
        std::string text = fmt::format(R"({{"id": {}, "cmd": "probe", "args": {{"pad": ""}}}})", id);
        text.insert(text.size() - 3, size - std::min(size, text.size()), 'x');
        return text;
    };
    const auto next = [&] {
        const auto line = page.read_line();
        return line ? Json::parse(*line) : Json("no line");
    };
    const Json too_long = {{"error", "message too long"}};

    // A call of exactly the limit is served; one a byte longer is not, though its end comes in the
    // same read as its last bytes.
    page.send_text(call(1, 64) + "\n" + call(2, 65) + "\n" + call(3, 0) + "\n");
    std::vector<Json> answers{next(), next(), next()};
    EXPECT_THAT(answers, ::testing::UnorderedElementsAre(Json{{"id", 1}, {"ok", true}}, too_long,
                                                         Json{{"id", 3}, {"ok", true}}));

    // An endless line is cut off at the limit, long before its end, and once: the page is told
    // while it is still sending, and the next line after its end is served.
    page.send_text(std::string(256u << 10, 'x'));
    EXPECT_EQ(next(), too_long);
    page.send_text("\n" + call(4, 0) + "\n");
    EXPECT_EQ(next(), (Json{{"id", 4}, {"ok", true}}));
    EXPECT_EQ(page.read_line(std::chrono::milliseconds(200)), std::nullopt);
}

TEST_F(PageSocketLoad, ABurstOfConnectsIsAcceptedWhole) {
    start(test_options(dir_));
    const sockaddr_un address = address_of(app_->socket_path());
    std::vector<int> sockets;
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ++refused;
        sockets.push_back(fd);
    }
    EXPECT_EQ(refused, 0);

    // Each of them is a page the shell serves.
    int ready = 0;
    const std::string hello = R"({"window": "main"})"
                              "\n";
    for (const int fd : sockets) {
        const int flags = ::fcntl(fd, F_GETFL);
        ASSERT_EQ(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK), 0);
        ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    }
    for (const int fd : sockets) {
        char chunk[256];
        pollfd item{fd, POLLIN, 0};
        const ssize_t got = ::poll(&item, 1, 10000) == 1 ? ::recv(fd, chunk, sizeof chunk, 0) : -1;
        if (got > 0 &&
            std::string_view(chunk, static_cast<std::size_t>(got)).find("\"ready\"") != std::string_view::npos) {
            ++ready;
        }
        ::close(fd);
    }
    EXPECT_EQ(ready, 200);
}

TEST_F(PageSocketLoad, AFailedAcceptKeepsTheOpenPagesServedAndTakesTheConnectionInLater) {
    start(test_options(dir_));
    auto open_page = PageClient::open(app_->socket_path(), "main");
    ASSERT_TRUE(open_page) << open_page.error();

    // Room for exactly one more descriptor in this process: the client's socket takes it, and
    // the shell's accept finds none.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit tight = previous;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    RawPage waiting(app_->socket_path());
    const bool connected = waiting.connected();
    const auto served = open_page->invoke("probe");
    const auto served_again = open_page->invoke("probe");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);

    ASSERT_TRUE(connected);
    EXPECT_EQ(served, Json(true));
    EXPECT_EQ(served_again, Json(true));
    // With descriptors to spare again, the waiting connection is taken in.
    EXPECT_TRUE(waiting.hello("main"));
    EXPECT_EQ(open_page->invoke("probe"), Json(true));
}

}  // namespace
}  // namespace quorvane::shell::testing
