#include "api/api_client.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/sign_in.h"
#include "kit/log_capture.h"
#include "support/base64.h"
#include "support/json.h"
#include "support/log.h"
#include "support/text.h"
#include "unit/auth/account_fixture.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;
using local_service::Endpoint;
using local_service::Fault;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string png_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8) + "pixels!";

Fault reply(int status, std::string body, std::string type = "text/plain") {
    Fault f;
    f.status = status;
    f.body = std::move(body);
    f.content_type = std::move(type);
    return f;
}

std::string failed_message(const api::ApiError& e) {
    const auto* f = std::get_if<api::Failed>(&e);
    return f ? f->message : "<unauthorized>";
}

class ApiClient : public AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        ASSERT_TRUE(auth::exchange_sign_in(sign_in_at_service()).has_value());
        token = *session()->id_token;
    }
    std::expected<std::string, api::ApiError> upload(std::string_view image = png_bytes) {
        return api::ImageUpload("guide-1", "action-1", support::as_bytes(image)).send(token);
    }
    std::string token;
};

TEST_F(ApiClient, UploadSendsSortedKeysAndStandardBase64) {
    auto url = upload();
    ASSERT_TRUE(url.has_value()) << failed_message(url.error());
    EXPECT_EQ(service->image_bytes(*url), png_bytes);

    const auto sent = service->requests(Endpoint::upload_image);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    const std::string* version = api::app_version();
    const std::string expected_body =
        support::json::Ordered({{"actionId", "action-1"},
                                {"appVersion", version ? *version : "unknown"},
                                {"guideId", "guide-1"},
                                {"img", support::base64::encode(support::as_bytes(png_bytes))}})
            .dump();
    EXPECT_EQ(sent[0].body, expected_body);
    // 25 bytes: padded standard base64.
    EXPECT_THAT(sent[0].body, HasSubstr("=\"}"));
}

TEST_F(ApiClient, ARefusedTokenIsUnauthorized) {
    for (const int status : {401, 403}) {
        service->fail_next(Endpoint::upload_image, reply(status, "plan does not include the desktop app"));
        auto r = upload();
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(std::holds_alternative<api::Unauthorized>(r.error())) << status;
    }
    // The service's own check: an expired ID token.
    service->expire_id_tokens();
    auto r = upload();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(std::holds_alternative<api::Unauthorized>(r.error()));
}

struct ErrorCase {
    int status;
    std::string body;
    std::string content_type;
    std::string message;
};

class ApiErrors : public ApiClient, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ApiErrors, MessageShowsStatusAndTrimmedBody) {
    const auto& c = GetParam();
    service->fail_next(Endpoint::upload_image, reply(c.status, c.body, c.content_type));
    auto r = upload();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(failed_message(r.error()), c.message);
}

const std::string longest_kept_text(300, 'x');
const std::string white_space = " \t\r\n\xC2\xA0\xE3\x80\x80";  // NBSP and ideographic space are White_Space too

INSTANTIATE_TEST_SUITE_P(
    Replies, ApiErrors,
    ::testing::Values(
        ErrorCase{500, " oops\n", "text/plain", "Request failed with status 500 Internal Server Error: oops"},
        ErrorCase{400, "bad", "text/plain", "Request failed with status 400 Bad Request: bad"},
        ErrorCase{402, "pay", "text/plain", "Request failed with status 402 Payment Required: pay"},
        ErrorCase{404, "", "text/plain", "Request failed with status 404 Not Found"},
        ErrorCase{599, "", "text/plain", "Request failed with status 599 <unknown status code>"},
        ErrorCase{599, "odd", "text/plain", "Request failed with status 599 <unknown status code>: odd"},
        ErrorCase{500, white_space, "text/plain", "Request failed with status 500 Internal Server Error"},
        ErrorCase{500, white_space + longest_kept_text + white_space, "text/plain",
                  "Request failed with status 500 Internal Server Error: " + longest_kept_text},
        ErrorCase{500, longest_kept_text + "y", "text/plain",
                  "Request failed with status 500 Internal Server Error: " + longest_kept_text + "\xE2\x80\xA6"},
        // Counted in scalar values, not bytes: 301 "é" keep 300.
        ErrorCase{500,
                  [] {
                      std::string s;
                      for (int i = 0; i < 301; ++i) s += "\xC3\xA9";
                      return s;
                  }(),
                  "text/plain",
                  "Request failed with status 500 Internal Server Error: " +
                      [] {
                          std::string s;
                          for (int i = 0; i < 300; ++i) s += "\xC3\xA9";
                          return s;
                      }() +
                      "\xE2\x80\xA6"},
        ErrorCase{500, "caf\xE9", "text/plain; charset=ISO-8859-1",
                  "Request failed with status 500 Internal Server Error: caf\xC3\xA9"},
        ErrorCase{500,
                  "\xEF\xBB\xBF"
                  "caf\xC3\xA9",
                  "text/plain; charset=ISO-8859-1",
                  "Request failed with status 500 Internal Server Error: caf\xC3\xA9"},
        ErrorCase{502, std::string("\xFF\xFEo\0k\0", 6), "text/plain",
                  "Request failed with status 502 Bad Gateway: ok"},
        ErrorCase{500, "bad \xFF", "text/plain",
                  "Request failed with status 500 Internal Server Error: bad \xEF\xBF\xBD"}));

TEST_F(ApiClient, AnUnreadableErrorBodyGivesTheShortForm) {
    Fault cut;
    cut.mode = Fault::Mode::drop_after_headers;
    cut.status = 503;
    cut.body = "partial";
    service->fail_next(Endpoint::upload_image, cut);
    auto r = upload();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(failed_message(r.error()), "Request failed with status 503 Service Unavailable");
}

TEST_F(ApiClient, SuccessRepliesWithoutATextDownloadUrl) {
    for (const std::string body :
         {R"({"downloadUrl":null})", R"({"url":"x"})", R"(["x"])", R"({"downloadUrl":5})", "\"x\""}) {
        service->fail_next(Endpoint::upload_image, reply(200, body, "application/json"));
        auto r = upload();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(failed_message(r.error()), "Upload response missing downloadUrl") << body;
    }
    for (const std::string body : {"", "not json"}) {
        service->fail_next(Endpoint::upload_image, reply(200, body, "application/json"));
        auto r = upload();
        ASSERT_FALSE(r.has_value());
        EXPECT_THAT(failed_message(r.error()), StartsWith("error decoding response body")) << body;
    }
}

TEST_F(ApiClient, NoReplyCarriesTheClientsDescription) {
    Fault drop;
    drop.mode = Fault::Mode::drop_connection;
    service->fail_next(Endpoint::upload_image, drop, 2);  // the client retries a dead kept-alive connection once
    auto r = upload();
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(failed_message(r.error()), StartsWith("error sending request for url ("));
    EXPECT_THAT(failed_message(r.error()), HasSubstr("uploadimage2http"));
}

TEST_F(ApiClient, TheSharedClientsLimitEndsAStalledUpload) {
    auto& client = api::shared_api_client();
    const auto before = client.time_limit();
    client.set_time_limit(300ms);
    Fault stall;
    stall.mode = Fault::Mode::delay_only;
    stall.delay = 3s;
    service->fail_next(Endpoint::upload_image, stall);
    auto r = upload();
    client.set_time_limit(before);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(failed_message(r.error()), StartsWith("request timed out for url ("));
}

TEST_F(ApiClient, TheBaseIsUsedVerbatim) {
    env.set("QUORVANE_API_BASE", service->origin() + "/api");  // no trailing "/"
    auto r = upload();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(failed_message(r.error()), "Request failed with status 404 Not Found");

    env.set("QUORVANE_API_BASE", "");
    EXPECT_EQ(api::api_base(), "");
    r = upload();
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(failed_message(r.error()), StartsWith("invalid request url (uploadimage2http)"));

    env.set("QUORVANE_API_BASE", "\xFF\xFE");
    EXPECT_EQ(api::api_base(), "https://us-central1-quorvane.cloudfunctions.net/");
    env.unset("QUORVANE_API_BASE");
    EXPECT_EQ(api::api_base(), "https://us-central1-quorvane.cloudfunctions.net/");
}

TEST(ApiBase, ErrorFromResponseDoesNotReadRefusals) {
    // An error body that is read gets logged; a refusal's body must not be.
    const LogCapture log;
    for (const int status : {401, 403}) {
        support::HttpResponse refused;
        refused.status = status;
        refused.body = "secret detail";
        EXPECT_TRUE(std::holds_alternative<api::Unauthorized>(api::api_error_from_response(refused)));
    }
    EXPECT_THAT(log.records(), IsEmpty());

    // The same body on another refusal is read, and the logger sees it.
    support::HttpResponse failed;
    failed.status = 400;
    failed.body = "secret detail";
    EXPECT_EQ(failed_message(api::api_error_from_response(failed)),
              "Request failed with status 400 Bad Request: secret detail");
    EXPECT_THAT(log.messages(support::log::Level::warn, api::log_target),
                ElementsAre("api error body (400 Bad Request): secret detail"));
}

TEST(ApiBase, AnErrorBodyIsLoggedShortAndWithoutTheCredentialsItEchoes) {
    const std::string jwt = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1aWQtMSIsImV4cCI6MTcwMH0.c2lnbmF0dXJlMTIzNDU2Nzg5MA";
    // A proxy's error page that echoes the request; in CJK, so that 300 characters are 900 bytes.
    support::HttpResponse failed;
    failed.status = 502;
    failed.body = "Authorization: Bearer " + jwt + "\n{\"refreshToken\":\"AMf-vBx1\"} " + jwt + " " + [] {
        std::string filler;
        for (int i = 0; i < 400; ++i) filler += "\u9519";
        return filler;
    }();
    const LogCapture log;
    const std::string message = failed_message(api::api_error_from_response(failed));
    const auto logged = log.messages(support::log::Level::warn, api::log_target);
    ASSERT_EQ(logged.size(), 1u);
    for (const std::string& text : {message, logged[0]}) {
        EXPECT_THAT(text, Not(HasSubstr("eyJ"))) << text;
        EXPECT_THAT(text, Not(HasSubstr("AMf-vBx1"))) << text;
        EXPECT_THAT(text, HasSubstr("Authorization: Bearer [redacted]")) << text;
        EXPECT_THAT(text, HasSubstr(R"({"refreshToken":"[redacted]"} [redacted] )")) << text;
    }
    // The message keeps the first 300 characters; the log record a few hundred bytes of them.
    EXPECT_EQ(support::text::count_scalars(message),
              std::string_view("Request failed with status 502 Bad Gateway: ").size() + 301);
    EXPECT_LE(logged[0].size(), std::string_view("api error body (502 Bad Gateway): ").size() +
                                    support::max_logged_peer_text + std::string_view("\u2026").size());
    EXPECT_TRUE(logged[0].ends_with("\u2026"));
    EXPECT_TRUE(support::text::is_valid_utf8(logged[0]));
}

class ApiConcurrency : public ApiClient {};

TEST_F(ApiConcurrency, ManyUploadsShareTheClient) {
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                if (upload()) ++ok;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), 60);
    EXPECT_EQ(service->image_count(), 60u);
}

}  // namespace
}  // namespace quorvane::test
