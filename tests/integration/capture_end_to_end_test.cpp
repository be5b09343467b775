// A whole capture through the headless program against the local service: sign in in the
// browser, capture a region, click named elements of the simulated desktop, stop with
// Ctrl+Shift+4, save, and read the created guide back from the service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "capture_program.h"
#include "kit/build_paths.h"
#include "kit/headless_app.h"
#include "kit/png_decode.h"
#include "local_service.h"
#include "os/sim/sim_desktop.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;
using Json = support::json::Value;
using ::testing::ElementsAre;

Json rect(int x, int y, int w, int h) { return {{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

// The synthetic screen's pixels of an area, as a screenshot of it holds them.
std::vector<std::uint8_t> screen(int x, int y, int w, int h) {
    std::vector<std::uint8_t> pixels;
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) {
            const auto p = os::sim::SimDesktop::pixel_at(col, row);
            pixels.insert(pixels.end(), p.begin(), p.end());
        }
    return pixels;
}

TEST(CaptureEndToEnd, ClicksOnNamedElementsBecomeTheSavedGuide) {
    auto started = local_service::LocalService::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    auto service = std::move(*started);
    // One display at 120 DPI (scale 1.25); the last region 800 x 600 at (200, 100) on it.
    CaptureProgram program(
        {.signed_in = false,
         .desktop = {{"monitors", {{{"handle", 1}, {"primary", true}, {"dpi", 120}}}}},
         .settings = {{"lastRegion", {{"name", "Last"}, {"displayId", 1}, {"rect", rect(200, 100, 800, 600)}}}},
         .environment = {{"QUORVANE_WEB_BASE", service->web_base()},
                         {"QUORVANE_API_BASE", service->api_base()},
                         {"QUORVANE_IDENTITY_TOOLKIT_BASE", service->identity_toolkit_base()},
                         {"QUORVANE_SECURE_TOKEN_BASE", service->secure_token_base()},
                         {"QUORVANE_WEB_API_KEY", service->web_api_key()}}});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    for (const char* event : {"app:signed-in", "app:state", "app:save-requested", "app:guide-created"})
        ASSERT_TRUE(page.listen(event));

    // Sign in in the browser; its link comes back through a second start.
    ASSERT_EQ(page.invoke("begin_browser_sign_in"), Reply(Json(nullptr)));
    const auto opened = page.invoke("headless|opened_urls");
    ASSERT_TRUE(opened.has_value() && !opened->empty());
    auto link = local_service::sign_in_in_browser(opened->back().get<std::string>());
    ASSERT_TRUE(link.has_value()) << link.error();
    auto second = Program::start(headless_binary(), program.user(), {*link}, program.environment());
    EXPECT_EQ(second.wait(), 0) << second.standard_error();
    ASSERT_TRUE(page.next_event("app:signed-in").has_value()) << program.program().standard_error();

    // Another program's window under the region: a Save button and a labelled name field.
    ASSERT_EQ(
        page.invoke(
            "sim|automation_trees",
            {{"trees",
              {{{"control_type", "window"},
                {"name", "Invoice editor"},
                {"rect", rect(200, 100, 800, 600)},
                {"children",
                 {{{"control_type", "button"}, {"name", "Save"}, {"rect", rect(300, 200, 100, 40)}},
                  {{"control_type", "text"},
                   {"id", "name-label"},
                   {"name", "Customer name"},
                   {"rect", rect(300, 300, 200, 20)}},
                  {{"control_type", "edit"}, {"labelled_by", "name-label"}, {"rect", rect(300, 320, 300, 30)}}}}}}}}),
        Reply(Json(nullptr)));

    ASSERT_EQ(page.invoke("start_last_region"), Reply(Json(nullptr)));
    // The countdown hands over to the border when it has run out; clicks count from then on.
    ASSERT_TRUE(eventually([&] { return !window_state(page, "border").is_null(); }))
        << program.program().standard_error();

    const auto click = [&](double x, double y) {
        return page.invoke("sim|input", {{"events",
                                          {{{"type", "move"}, {"x", x}, {"y", y}},
                                           {{"type", "press"}, {"button", "left"}},
                                           {{"type", "release"}, {"button", "left"}}}}});
    };
    const auto wait_for_steps = [&](std::size_t count) {
        return eventually([&] {
            const auto state = page.invoke("snapshot");
            return state && state->at("stepCount") == count;
        });
    };
    ASSERT_TRUE(click(350, 220));
    ASSERT_TRUE(wait_for_steps(1)) << program.program().standard_error();
    ASSERT_TRUE(click(450, 335));
    ASSERT_TRUE(wait_for_steps(2));
    ASSERT_TRUE(click(1100, 335));  // outside the region: no step
    ASSERT_TRUE(click(900, 650));   // the window itself, unnamed: "Click here"
    ASSERT_TRUE(wait_for_steps(3));

    ASSERT_TRUE(page.invoke("headless|shortcut", {{"shortcut", "ctrl+shift+4"}}));
    ASSERT_TRUE(page.next_event("app:save-requested").has_value());

    const auto url =
        page.invoke("save_guide", {{"title", "Send an invoice"}, {"isPublic", true}, {"teamAccess", 10}}, 90s);
    ASSERT_TRUE(url.has_value()) << url.error().dump() << program.program().standard_error();
    const auto created = page.next_event("app:guide-created");
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->at("payload"), *url);
    const auto opened_after = page.invoke("headless|opened_urls");
    ASSERT_TRUE(opened_after.has_value());
    EXPECT_EQ(opened_after->back(), *url);
    EXPECT_EQ(page.invoke("snapshot")->at("phase"), "idle");

    // The guide as the service stored it.
    const auto guides = service->guides();
    ASSERT_EQ(guides.size(), 1u);
    EXPECT_EQ(guides[0].url, url->get<std::string>());
    const Json body = Json::parse(guides[0].body);
    EXPECT_EQ(body.at("title"), "Send an invoice");
    EXPECT_EQ(body.at("permission"), (Json{{"level", "public"}, {"teamAccess", 10}}));
    EXPECT_EQ(body.at("appVersion"), "3.0.4");
    EXPECT_EQ(body.at("devicePixelRatio"), 1.25);
    EXPECT_EQ(body.at("totalW"), 640.0);
    EXPECT_EQ(body.at("totalH"), 480.0);
    std::vector<std::string> descriptions;
    for (const auto& action : body.at("actions")) descriptions.push_back(action.at("description"));
    EXPECT_THAT(descriptions, ElementsAre("Click on \"Save\"", "Click on \"Customer name\"", "Click here"));
    // Logical pixels from the region's corner.
    EXPECT_EQ(body.at("actions")[0].at("x"), 120.0);
    EXPECT_EQ(body.at("actions")[0].at("y"), 96.0);
    for (const auto& action : body.at("actions")) {
        const auto bytes = service->image_bytes(action.at("image"));
        ASSERT_TRUE(bytes.has_value());
        const auto image = decode_png_rgba(*bytes);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, 800u);
        EXPECT_EQ(image->height, 600u);
        EXPECT_TRUE(image->rgba == screen(200, 100, 800, 600)) << "the region's pixels";
    }
}

}  // namespace
}  // namespace quorvane::test
