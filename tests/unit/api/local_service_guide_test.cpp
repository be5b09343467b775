// The stand-in service's guide side, as the save flow and a browser meet it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "auth/sign_in.h"
#include "support/json.h"
#include "unit/auth/account_fixture.h"

namespace quorvane::test {

namespace json = support::json;

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string jpeg_bytes = std::string("\xFF\xD8\xFF\xE0", 4) + "jfif-ish";

class LocalServiceGuides : public AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        ASSERT_TRUE(auth::exchange_sign_in(sign_in_at_service()).has_value());
        token = *session()->id_token;
    }
    json::Ordered guide(const std::vector<std::pair<std::string, std::string>>& steps) {
        json::Ordered actions = json::Ordered::array();
        int i = 0;
        for (const auto& [description, image] : steps)
            actions.push_back({{"description", description},
                               {"id", "a" + std::to_string(i++)},
                               {"image", image},
                               {"x", 10.0},
                               {"y", 20.5}});
        return {{"actions", actions},
                {"appVersion", "3.0.4"},
                {"devicePixelRatio", 1.0},
                {"id", "g-1"},
                {"permission", {{"level", "private"}, {"teamAccess", 0}}},
                {"title", "Fix <b>it</b> & ship"},
                {"totalH", 1080.0},
                {"totalW", 1920.0}};
    }
    std::string token;
};

TEST_F(LocalServiceGuides, CreatesAGuideFromUploadedStepsAndServesItsPage) {
    auto first = api::ImageUpload("g-1", "a0", support::as_bytes(jpeg_bytes)).send(token);
    auto second = api::ImageUpload("g-1", "a1", support::as_bytes(jpeg_bytes)).send(token);
    ASSERT_TRUE(first && second);

    auto created =
        api::post_api("createguidehttp", guide({{"Click on \"Save\"", *first}, {"Click here", *second}}).dump(), token);
    ASSERT_TRUE(created.has_value()) << created.error().describe();
    ASSERT_EQ(created->status, 200) << created->body;
    auto reply = api::read_json_reply(*created);
    ASSERT_TRUE(reply.has_value());
    const std::string url = reply->at("url");
    ASSERT_EQ(service->guides().size(), 1u);
    EXPECT_EQ(service->guides()[0].title, "Fix <b>it</b> & ship");

    auto client = support::HttpClient::create({});
    ASSERT_TRUE(client.has_value());
    support::HttpRequest get;
    get.method = support::HttpMethod::get;
    get.url = url;
    auto page = (*client)->send(get);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 200);
    EXPECT_THAT(page->body, HasSubstr("Fix &lt;b&gt;it&lt;/b&gt; &amp; ship"));
    EXPECT_THAT(page->body, Not(HasSubstr("<b>it</b>")));
    EXPECT_THAT(page->body, HasSubstr("Click on &quot;Save&quot;"));
    EXPECT_THAT(page->body, HasSubstr("src=\"" + *first + "\""));
    EXPECT_THAT(page->body, HasSubstr("src=\"" + *second + "\""));

    get.url = *first;
    auto image = (*client)->send(get);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->body, jpeg_bytes);
    EXPECT_EQ(image->header("Content-Type").value_or(""), "image/jpeg");
}

TEST_F(LocalServiceGuides, RefusesStepsWhoseImageWasNotUploaded) {
    auto uploaded = api::ImageUpload("g-1", "a0", support::as_bytes(jpeg_bytes)).send(token);
    ASSERT_TRUE(uploaded.has_value());
    for (const std::string& image :
         {service->origin() + "/images/0000.jpg", std::string("https://elsewhere.test/x.png")}) {
        auto created = api::post_api("createguidehttp", guide({{"ok", *uploaded}, {"bad", image}}).dump(), token);
        ASSERT_TRUE(created.has_value());
        EXPECT_EQ(created->status, 400) << image;
        EXPECT_EQ(std::get<api::Failed>(api::api_error_from_response(*created)).message,
                  "Request failed with status 400 Bad Request: {\"error\":\"unknown_image\"}");
    }
    EXPECT_TRUE(service->guides().empty());

    auto anonymous = api::post_api("createguidehttp", guide({{"ok", *uploaded}}).dump(), "not-a-token");
    ASSERT_TRUE(anonymous.has_value());
    EXPECT_TRUE(std::holds_alternative<api::Unauthorized>(api::api_error_from_response(*anonymous)));
}

TEST_F(LocalServiceGuides, RefusesUploadsThatAreNotImages) {
    auto r = api::ImageUpload("g-1", "a0", support::as_bytes(std::string("GIF89a"))).send(token);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(std::get<api::Failed>(r.error()).message,
              "Request failed with status 400 Bad Request: {\"error\":\"invalid_image\"}");
}

}  // namespace
}  // namespace quorvane::test
