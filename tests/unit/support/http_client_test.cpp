#include "support/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "kit/wait.h"

namespace quorvane::support {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// A small HTTP server on a free loopback port, with the routes a test installs.
class TestServer {
  public:
    TestServer() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        if (!test::eventually([this] { return server_.is_running(); }))
            throw std::runtime_error("the test server did not start");
    }
    ~TestServer() {
        server_.stop();
        thread_.join();
    }
    httplib::Server& server() { return server_; }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

std::unique_ptr<HttpClient> make_client(std::chrono::milliseconds limit = 10s) {
    auto client = HttpClient::create({.time_limit = limit});
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

TEST(HttpClient, PostsJsonWithBearerAndReadsTheReply) {
    TestServer s;
    httplib::Request seen;
    s.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        seen = req;
        res.status = 201;
        res.set_header("X-Reply", "yes");
        res.set_content(R"({"ok":true})", "application/json");
    });
    auto client = make_client();
    // Bodies above 1 KiB would make curl ask for "100-continue" unless the client turns it off.
    const std::string big(5000, 'a');
    auto reply = client->send(HttpRequest::post_json(s.url("/echo"), "{\"a\":\"" + big + "\"}").with_bearer("tok.en"));
    ASSERT_TRUE(reply.has_value()) << reply.error().describe();
    EXPECT_EQ(reply->status, 201);
    EXPECT_TRUE(reply->is_success());
    EXPECT_EQ(reply->header("x-reply").value_or(""), "yes");
    EXPECT_EQ(*reply->read_body(), R"({"ok":true})");
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "{\"a\":\"" + big + "\"}");
    EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer tok.en");
    EXPECT_FALSE(seen.has_header("Expect"));
    EXPECT_FALSE(seen.has_header("User-Agent"));
}

TEST(HttpClient, FormBodiesEncodeReservedCharacters) {
    TestServer s;
    httplib::Request seen;
    s.server().Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
        seen = req;
        res.set_content("{}", "application/json");
    });
    auto client = make_client();
    auto reply = client->send(
        HttpRequest::post_form(s.url("/form"), {{"grant_type", "refresh_token"}, {"refresh_token", "a+b/c==~ d&e"}}));
    ASSERT_TRUE(reply.has_value()) << reply.error().describe();
    EXPECT_EQ(seen.body, "grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3D%3D%7E+d%26e");
    EXPECT_EQ(seen.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
}

TEST(HttpClient, UnparsableOrNonWebUrlsAreNotSent) {
    auto client = make_client();
    for (const std::string url : {"", "uploadimage2http", "file:///etc/passwd", "ftp://127.0.0.1/x", "http://"}) {
        auto reply = client->send(HttpRequest::post_json(url, "{}"));
        ASSERT_FALSE(reply.has_value()) << url;
        EXPECT_EQ(reply.error().kind, HttpError::Kind::invalid_request) << url;
        EXPECT_FALSE(reply.error().describe().empty());
    }
}

TEST(HttpClient, HeaderValuesWithLineBreaksAreRefused) {
    TestServer s;
    std::atomic<int> hits{0};
    s.server().Post("/x", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("{}", "application/json");
    });
    auto client = make_client();
    auto reply = client->send(HttpRequest::post_json(s.url("/x"), "{}").with_bearer("t\r\nX-Injected: 1"));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpError::Kind::invalid_request);
    EXPECT_EQ(hits.load(), 0);
}

TEST(HttpClient, RefusedConnectionKeepsCurlsCodeAndHidesTheQuery) {
    // Bind a socket without listening and close it: a port nobody listens on.
    int port = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        ::close(fd);
    }
    auto client = make_client();
    auto reply = client->send(
        HttpRequest::post_json("http://127.0.0.1:" + std::to_string(port) + "/v1/token?key=SECRETKEY", "{}"));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpError::Kind::connect);
    EXPECT_EQ(reply.error().origin, "curl");
    EXPECT_EQ(reply.error().native_code, 7);  // CURLE_COULDNT_CONNECT
    EXPECT_THAT(reply.error().describe(), HasSubstr("/v1/token"));
    EXPECT_THAT(reply.error().describe(), HasSubstr("curl error 7"));
    EXPECT_THAT(reply.error().describe(), Not(HasSubstr("SECRETKEY")));
}

TEST(HttpClient, WholeRequestLimitEndsASlowReply) {
    TestServer s;
    s.server().Post("/slow", [&](const httplib::Request&, httplib::Response& res) {
        // Slower than the limit in real time, which is what the HTTP library measures.
        std::this_thread::sleep_for(1500ms);
        res.set_content("{}", "application/json");
    });
    auto client = make_client(200ms);
    EXPECT_EQ(client->time_limit(), 200ms);
    auto reply = client->send(HttpRequest::post_json(s.url("/slow"), "{}"));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpError::Kind::timeout);
    EXPECT_EQ(reply.error().native_code, 28);  // CURLE_OPERATION_TIMEDOUT

    // The limit can be raised for later requests.
    client->set_time_limit(10s);
    auto later = client->send(HttpRequest::post_json(s.url("/slow"), "{}"));
    EXPECT_TRUE(later.has_value());
}

TEST(HttpClient, LimitAlsoCoversTheBody) {
    TestServer s;
    s.server().Post("/trickle", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
            // A body that trickles past the limit, in real time as the HTTP library measures it.
            if (offset > 0) std::this_thread::sleep_for(2s);
            sink.write("part", 4);
            return true;
        });
    });
    auto client = make_client(300ms);
    auto reply = client->send(HttpRequest::post_json(s.url("/trickle"), "{}"));
    ASSERT_TRUE(reply.has_value()) << reply.error().describe();
    EXPECT_EQ(reply->status, 500);
    ASSERT_TRUE(reply->body_error.has_value());
    EXPECT_EQ(reply->body_error->kind, HttpError::Kind::timeout);
    EXPECT_FALSE(reply->read_text().has_value());
}

TEST(HttpClient, ConnectionLostAfterTheHeadersIsABodyError) {
    TestServer s;
    s.server().Post("/cut", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 502;
        res.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write("half", 4);
            return false;
        });
    });
    auto client = make_client();
    auto reply = client->send(HttpRequest::post_json(s.url("/cut"), "{}"));
    ASSERT_TRUE(reply.has_value()) << reply.error().describe();
    EXPECT_EQ(reply->status, 502);
    ASSERT_TRUE(reply->body_error.has_value());
    EXPECT_EQ(reply->body_error->kind, HttpError::Kind::transfer);
}

TEST(HttpClient, OversizedBodiesStopAtTheLimit) {
    TestServer s;
    s.server().Post("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(8192, 'x'), "text/plain");
    });
    auto client = HttpClient::create({.time_limit = 10s, .max_body_bytes = 1024});
    ASSERT_TRUE(client.has_value());
    auto reply = (*client)->send(HttpRequest::post_json(s.url("/big"), "{}"));
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->body_error.has_value());
    EXPECT_EQ(reply->body_error->kind, HttpError::Kind::too_large);
}

struct TextCase {
    std::string content_type;
    std::string body;
    std::string expected;
};

class HttpResponseText : public ::testing::TestWithParam<TextCase> {};

TEST_P(HttpResponseText, DecodesByCharsetAndByteOrderMark) {
    const auto& c = GetParam();
    HttpResponse r;
    r.status = 500;
    r.headers.push_back({"Content-Type", c.content_type});
    r.body = c.body;
    auto text = r.read_text();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, HttpResponseText,
    ::testing::Values(TextCase{"text/plain", "plain", "plain"},
                      TextCase{"text/plain; charset=utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
                      TextCase{"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
                      TextCase{"text/plain;charset=\"latin1\"", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
                      TextCase{"text/plain; charset=windows-1252", "\x80", "\xE2\x82\xAC"},   // € as browsers read it
                      TextCase{"text/plain; charset=shift_jis", "\x82\xA0", "\xE3\x81\x82"},  // あ
                      TextCase{"text/html; charset=x-no-such-encoding", "caf\xC3\xA9", "caf\xC3\xA9"},
                      TextCase{"text/plain", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
                      TextCase{"text/plain; charset=utf-8", "\xE2\x82", "\xEF\xBF\xBD"},
                      // A byte-order mark wins over the label.
                      TextCase{"text/plain; charset=iso-8859-1",
                               "\xEF\xBB\xBF"
                               "caf\xC3\xA9",
                               "caf\xC3\xA9"},
                      TextCase{"text/plain; charset=utf-8", std::string("\xFF\xFEh\0i\0", 6), "hi"},
                      TextCase{"text/plain", std::string("\xFE\xFF\0h\0i", 6), "hi"},
                      TextCase{"text/plain; charset=utf-16le", std::string("h\0\x00\xD8", 4), "h\xEF\xBF\xBD"}));

TEST(HttpStatus, DisplayUsesTheStandardReasonPhrase) {
    EXPECT_EQ(status_display(200), "200 OK");
    EXPECT_EQ(status_display(404), "404 Not Found");
    EXPECT_EQ(status_display(500), "500 Internal Server Error");
    EXPECT_EQ(status_display(429), "429 Too Many Requests");
    EXPECT_EQ(status_display(599), "599 <unknown status code>");
    EXPECT_EQ(status_display(299), "299 <unknown status code>");
}

TEST(HttpText, CharsetParameterIsFoundAmongOthers) {
    EXPECT_EQ(charset_of("text/html; q=1; Charset = \"UTF-16\" "), "UTF-16");
    EXPECT_EQ(charset_of("application/json"), "");
    EXPECT_EQ(redact_url("https://x.test/v1/token?key=abc#f"), "https://x.test/v1/token");
}

TEST(HttpText, CredentialsAndTokenLookingValuesAreMasked) {
    const std::string jwt = "eyJhbGciOiJub25lIn0.eyJ1aWQiOiJ1aWQtMSJ9.c2lnbmF0dXJlQUJDMTIz";
    const std::pair<std::string, std::string> cases[] = {
        {"Authorization: Bearer abc.def-123", "Authorization: Bearer [redacted]"},
        {"sent bearer  abc.def-123== twice", "sent bearer  [redacted] twice"},
        {"Proxy-Authorization: Basic dXNlcjpwdw==", "Proxy-Authorization: Basic [redacted]"},
        {R"({"idToken":"x1","refresh_token" : "a\"b","expiresIn":"3600"})",
         R"({"idToken":"[redacted]","refresh_token" : "[redacted]","expiresIn":"3600"})"},
        {"grant_type=refresh_token&refresh_token=AMf-1&key=AIza",
         "grant_type=refresh_token&refresh_token=[redacted]&key=[redacted]"},
        {"token " + jwt + " end", "token [redacted] end"},
        {"api_key=", "api_key="},
        {R"({"clientSecret":{"a":1}})", R"({"clientSecret":{"a":1}})"},
        {R"({"password":"cut inside)", R"({"password":"[redacted])"},
        // Diagnostics stay readable: codes that name a token, identifiers, digests, words.
        {R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN"}})",
         R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN"}})"},
        {"guide 0b7f3f4e-0c57-4f0e-9d55-5f2c8f3b9a11 not found",
         "guide 0b7f3f4e-0c57-4f0e-9d55-5f2c8f3b9a11 not found"},
        {"sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
         "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
        {"API key not valid. Please pass a valid API key.", "API key not valid. Please pass a valid API key."},
        {"", ""},
    };
    for (const auto& [text, masked] : cases) EXPECT_EQ(redact_secrets(text), masked) << text;
}

TEST(HttpText, ALogExcerptIsMaskedAndCutAtACharacter) {
    EXPECT_EQ(log_excerpt("short body"), "short body");
    const std::string exact(max_logged_peer_text, 'x');
    EXPECT_EQ(log_excerpt(exact), exact);
    // One byte short of the limit, then a character of two bytes: it goes whole or not at all.
    const std::string long_text = std::string(max_logged_peer_text - 1, 'x') + "\u00e9" + std::string(1000, 'y');
    EXPECT_EQ(log_excerpt(long_text), std::string(max_logged_peer_text - 1, 'x') + "\u2026");
    EXPECT_EQ(log_excerpt("Bearer " + std::string(100, 'a') + "B1 " + std::string(400, 'z')).substr(0, 18),
              "Bearer [redacted] ");
}

// Many tasks share one client; the connections they open are reused.
TEST(HttpClientConcurrency, SharedClientServesManyThreadsAndReusesConnections) {
    TestServer s;
    std::mutex m;
    std::set<int> peer_ports;
    s.server().set_keep_alive_max_count(1000);
    s.server().Post("/n", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(m);
            peer_ports.insert(req.remote_port);
        }
        res.set_content(req.body, "application/json");
    });
    auto client = make_client();
    constexpr int threads = 8, per_thread = 25;
    std::atomic<int> ok{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                const std::string body = "{\"n\":" + std::to_string(t * 1000 + i) + "}";
                auto reply = client->send(HttpRequest::post_json(s.url("/n"), body));
                if (reply && reply->status == 200 && reply->body == body) ++ok;
            }
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(ok.load(), threads * per_thread);
    std::lock_guard lock(m);
    EXPECT_LE(peer_ports.size(), static_cast<std::size_t>(threads) * 2);
}

}  // namespace
}  // namespace quorvane::support
