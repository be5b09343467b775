// The WinHTTP client against a local HTTP server: requests, errors and the whole-request limit.
#include <winsock2.h>

#include <windows.h>

#include <winhttp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "support/http.h"

namespace quorvane::support {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// What the server saw of one request.
struct SeenRequest {
    std::string head;  // request line and headers
    std::string body;
};

// A reply: raw bytes written in parts, with pauses between them; the connection closes after.
struct Reply {
    // Each pause comes before its own bytes, so a first part with 0ms is sent at once.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> parts;
};

// A small HTTP/1.1 server on a free loopback port over Winsock: one connection at a time, each
// request answered by the route of its path and the connection closed.
class TestServer {
  public:
    TestServer() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The port stays zero, which lets the system choose a free one; getsockname then tells
        // which it was.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        int length = sizeof(addr);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
        ::listen(listener_, 8);
        // Started last, when the socket already listens: a client that connects before the thread
        // reaches accept waits in the queue and is not refused.
        thread_ = std::thread([this] { serve(); });
    }
    ~TestServer() {
        ::closesocket(listener_);  // ends accept()
        // Closing the listener first is what makes `serve` return; otherwise this would wait in
        // accept without end. Winsock is shut down only after the thread has stopped using it.
        thread_.join();
        ::WSACleanup();
    }
    // The server thread reads `routes_` without the lock, so routes must be added before the first
    // request is sent.
    void route(const std::string& path, Reply reply) { routes_[path] = std::move(reply); }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    int port() const { return port_; }
    // Returns a copy made under the lock, which the caller can inspect while the server goes on
    // recording.
    std::vector<SeenRequest> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    void serve() {
        for (;;) {
            SOCKET client = ::accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            // A connection serves one request. It is closed even when the reply is shorter than it
            // announced, which is how a test produces a cut-off body.
            answer(client);
            ::shutdown(client, SD_SEND);
            ::closesocket(client);
        }
    }
    // Reads until the headers and the announced body are complete, records the request, then
    // writes the reply of its route. A client that closes early leaves no record.
    void answer(SOCKET client) {
        std::string data;
        char buffer[8192];
        std::size_t head_end = std::string::npos;
        std::size_t wanted = 0;
        for (;;) {
            // The 4 is the blank line's "\r\n\r\n". With `head_end` at 100 and a body of 20 bytes,
            // reading stops once 124 bytes are there.
            if (head_end != std::string::npos && data.size() >= head_end + 4 + wanted) break;
            const int got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0) return;
            data.append(buffer, static_cast<std::size_t>(got));
            // Searches everything received so far, because the blank line may be split between two
            // reads. Once found, the position is kept and the header is not parsed again.
            if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
                const auto at = data.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". A match past `head_end` would be body
                // text and does not count. Without the header, as in a plain GET, `wanted` stays
                // 0.
                if (at != std::string::npos && at < head_end) wanted = std::stoul(data.substr(at + 16));
            }
        }
        // Two bytes of the separator stay with the head, so its last header also ends in "\r\n"
        // and tests can match whole lines.
        SeenRequest request{data.substr(0, head_end + 2), data.substr(head_end + 4, wanted)};
        {
            // Recorded before the reply is written, so a client that has its reply also finds the
            // request in `seen`. The lock ends here and is not held through the pauses below.
            std::lock_guard lock(mutex_);
            seen_.push_back(request);
        }
        const auto space = request.head.find(' ');
        // Takes what lies between the first two spaces: "POST /echo?x=1 HTTP/1.1" gives
        // "/echo?x=1". The next line cuts it to "/echo", the key in `routes_`; a path without a
        // query stays whole.
        std::string path = request.head.substr(space + 1, request.head.find(' ', space + 1) - space - 1);
        path = path.substr(0, path.find('?'));
        const auto found = routes_.find(path);
        const Reply reply = found != routes_.end()
                                ? found->second
                                : Reply{{{0ms, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}}};
        for (const auto& [pause, bytes] : reply.parts) {
            // A slow server in real time, which is what the client's limits measure.
            std::this_thread::sleep_for(pause);
            // A client that has given up may have closed the connection; the rest of the reply is
            // then dropped and the server takes the next one.
            if (::send(client, bytes.data(), static_cast<int>(bytes.size()), 0) < 0) return;
        }
    }

    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    // Started in the constructor's body, when the members below exist too, and joined in the
    // destructor's body, before any of them goes.
    std::thread thread_;
    std::map<std::string, Reply> routes_;
    std::mutex mutex_;
    std::vector<SeenRequest> seen_;
};

// Builds a reply whose announced length matches its body. Each of `extra_headers` must end in
// "\r\n", since the next header follows directly.
Reply whole(std::string status, std::string body, std::string extra_headers = {}) {
    return Reply{{{0ms, "HTTP/1.1 " + status + "\r\n" + extra_headers +
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}}};
}

std::unique_ptr<HttpClient> make_client(std::chrono::milliseconds limit = 10s, std::size_t max_body = 1 << 20) {
    auto client = HttpClient::create({.time_limit = limit, .max_body_bytes = max_body});
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

TEST(WinHttp, PostsJsonWithBearerAndReadsTheReply) {
    TestServer s;
    s.route("/echo", whole("201 Created", R"({"ok":true})", "X-Reply: yes\r\nContent-Type: application/json\r\n"));
    auto client = make_client();
    // 5008 bytes in all, enough to show that a body of some size arrives unchanged.
    const std::string body = "{\"a\":\"" + std::string(5000, 'a') + "\"}";
    // The query must reach the server but the fragment must not, as the request line checked below
    // shows.
    auto reply = client->send(HttpRequest::post_json(s.url("/echo?x=1#frag"), body).with_bearer("tok.en"));
    ASSERT_TRUE(reply.has_value()) << reply.error().describe();
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(reply->header("x-reply").value_or(""), "yes");
    EXPECT_EQ(*reply->read_body(), R"({"ok":true})");
    const auto seen = s.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_THAT(seen[0].head, HasSubstr("POST /echo?x=1 HTTP/1.1\r\n"));
    EXPECT_THAT(seen[0].head, HasSubstr("Content-Type: application/json\r\n"));
    EXPECT_THAT(seen[0].head, HasSubstr("Authorization: Bearer tok.en\r\n"));
    EXPECT_THAT(seen[0].head, Not(HasSubstr("User-Agent")));
    EXPECT_EQ(seen[0].body, body);

    HttpRequest get;
    get.method = HttpMethod::get;
    get.url = s.url("/missing");
    auto missing = client->send(get);
    ASSERT_TRUE(missing.has_value()) << missing.error().describe();
    // A 404 is still a reply: `send` succeeds, and only the status and `is_success` tell that the
    // request failed.
    EXPECT_EQ(missing->status, 404);
    EXPECT_FALSE(missing->is_success());
    EXPECT_THAT(s.seen().back().head, HasSubstr("GET /missing HTTP/1.1\r\n"));
}

TEST(WinHttp, UnparsableOrNonWebUrlsAndBrokenHeadersAreNotSent) {
    TestServer s;
    s.route("/x", whole("200 OK", "{}"));
    auto client = make_client();
    // Covers an empty text, one without a scheme, two schemes other than HTTP, and a URL without a
    // host.
    for (const std::string url : {"", "uploadimage2http", "file:///etc/passwd", "ftp://127.0.0.1/x", "http://"}) {
        auto reply = client->send(HttpRequest::post_json(url, "{}"));
        ASSERT_FALSE(reply.has_value()) << url;
        EXPECT_EQ(reply.error().kind, HttpError::Kind::invalid_request) << url;
    }
    // The line break in the token would start a header of its own. The route exists, so the empty
    // `seen` below means that nothing was sent, not that nothing could answer.
    auto injected = client->send(HttpRequest::post_json(s.url("/x"), "{}").with_bearer("t\r\nX-Injected: 1"));
    ASSERT_FALSE(injected.has_value());
    EXPECT_EQ(injected.error().kind, HttpError::Kind::invalid_request);
    EXPECT_TRUE(s.seen().empty());
}

TEST(WinHttp, RefusedConnectionNamesWinHttpAndHidesTheQuery) {
    int port = 0;
    {
        TestServer gone;  // takes a free port, then lets it go: nobody listens there
        port = gone.port();
    }
    auto client = make_client();
    auto reply = client->send(
        HttpRequest::post_json("http://127.0.0.1:" + std::to_string(port) + "/v1/token?key=SECRETKEY", "{}"));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpError::Kind::connect) << reply.error().describe();
    EXPECT_EQ(reply.error().origin, "winhttp");
    EXPECT_EQ(reply.error().native_code, static_cast<int>(ERROR_WINHTTP_CANNOT_CONNECT));
    // The path stays in the message for diagnosis, while the query, which may hold a key, is left
    // out.
    EXPECT_THAT(reply.error().describe(), HasSubstr("/v1/token"));
    EXPECT_THAT(reply.error().describe(), Not(HasSubstr("SECRETKEY")));
}

TEST(WinHttp, WholeRequestLimitEndsASlowReplyAndASlowBody) {
    TestServer s;
    // The pause of 1500 ms is five times the client's limit of 300 ms, and it comes before the
    // first byte, so there is no status to report.
    s.route("/slow", Reply{{{1500ms, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}}});
    s.route("/trickle",
            Reply{{{0ms, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 8\r\n\r\npart"}, {1500ms, "part"}}});
    auto client = make_client(300ms);
    EXPECT_EQ(client->time_limit(), 300ms);
    auto reply = client->send(HttpRequest::post_json(s.url("/slow"), "{}"));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpError::Kind::timeout) << reply.error().describe();

    auto trickle = client->send(HttpRequest::post_json(s.url("/trickle"), "{}"));
    ASSERT_TRUE(trickle.has_value()) << trickle.error().describe();
    EXPECT_EQ(trickle->status, 500);
    ASSERT_TRUE(trickle->body_error.has_value());
    EXPECT_EQ(trickle->body_error->kind, HttpError::Kind::timeout) << trickle->body_error->describe();
    EXPECT_FALSE(trickle->read_text().has_value());

    // A raised limit holds for the next request.
    client->set_time_limit(10s);
    // The same route and pause as before, now well within ten seconds.
    auto later = client->send(HttpRequest::post_json(s.url("/slow"), "{}"));
    EXPECT_TRUE(later.has_value()) << later.error().describe();
}

TEST(WinHttp, BodyErrorsKeepTheStatus) {
    TestServer s;
    // Announces 100 bytes but sends 4 before the connection closes. The status and the part that
    // arrived are kept, with the failure in `body_error`.
    s.route("/cut", Reply{{{0ms, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 100\r\n\r\nhalf"}}});
    s.route("/big", whole("200 OK", std::string(8192, 'x')));
    // The limit of 1024 bytes is an eighth of what /big sends, so that body is too large although
    // its transfer is in order.
    auto client = make_client(10s, 1024);
    auto cut = client->send(HttpRequest::post_json(s.url("/cut"), "{}"));
    ASSERT_TRUE(cut.has_value()) << cut.error().describe();
    EXPECT_EQ(cut->status, 502);
    ASSERT_TRUE(cut->body_error.has_value());
    EXPECT_EQ(cut->body_error->kind, HttpError::Kind::transfer) << cut->body_error->describe();
    EXPECT_EQ(cut->body, "half");

    auto big = client->send(HttpRequest::post_json(s.url("/big"), "{}"));
    ASSERT_TRUE(big.has_value()) << big.error().describe();
    ASSERT_TRUE(big->body_error.has_value());
    EXPECT_EQ(big->body_error->kind, HttpError::Kind::too_large);
}

}  // namespace
}  // namespace quorvane::support
