// The Windows program under Wine when its web service goes away in the middle of a capture and
// comes back (a relay in front of the local service cuts its connections and resets new ones):
// the steps made meanwhile wait and are uploaded once it is back, and the guide holds them all.
// Then the user signs out and in again and records one more guide, and closes main during a
// capture whose upload waits: the capture goes on.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "button_window.h"
#include "desktop_helpers.h"
#include "kit/wait.h"
#include "local_service_client.h"
#include "opened_urls.h"
#include "program_flows.h"
#include "program_test.h"
#include "service_proxy.h"
#include "test_files.h"

namespace quorvane::test {
namespace {

using Json = support::json::Value;

POINT centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

POINT on_screen(POINT corner, POINT client) { return {corner.x + client.x, corner.y + client.y}; }

Json snapshot(StandInPage& page) {
    const auto state = page.invoke("snapshot");
    return state ? *state : Json();
}

// A capture of the whole display started from the page, through its countdown to the border.
::testing::AssertionResult start_display_capture(ProgramRun& run, StandInPage& page) {
    const auto started = page.invoke("start_full_screen", {{"displayId", nullptr}});
    if (!started) return ::testing::AssertionFailure() << "start_full_screen: " << started.error().dump() << run.logs();
    if (!eventually([&] { return !web_view(page, "countdown").is_null(); }, 10s))
        return ::testing::AssertionFailure() << "no countdown\n" << run.logs();
    auto countdown = run.page("countdown");
    if (!countdown || !countdown->invoke("countdown_begin", {{"secs", 3}}))
        return ::testing::AssertionFailure() << "the countdown did not begin\n" << run.logs();
    if (!eventually([&] { return !web_view(page, "border").is_null(); }, 15s) || !countdown->closed(5s))
        return ::testing::AssertionFailure() << "no border after the countdown\n" << run.logs();
    return ::testing::AssertionSuccess();
}

// Clicks and waits until the capture holds `steps` steps of which `pending` still upload.
::testing::AssertionResult click_for_step(ProgramRun& run, StandInPage& page, POINT at, int steps) {
    click_at(at);
    if (!eventually([&] { return snapshot(page).value("stepCount", -1) == steps; }, 15s, 50ms))
        return ::testing::AssertionFailure() << "no step " << steps << ": " << snapshot(page).dump() << run.logs();
    return ::testing::AssertionSuccess();
}

bool uploads_settle(StandInPage& page, int pending, std::chrono::milliseconds timeout = 30s) {
    return eventually([&] { return snapshot(page).value("pendingUploads", -1) == pending; }, timeout, 100ms);
}

// The guide the save makes: its page on the service, once its link has been opened.
std::expected<GuidePage, std::string> save(ProgramRun& run, StandInPage& page, const OpenedUrls& opened,
                                           const std::string& title) {
    if (!page.invoke("request_save")) return std::unexpected("request_save failed\n" + run.logs());
    if (!page.next_event("app:save-requested", 10s)) return std::unexpected("no app:save-requested\n" + run.logs());
    const auto url = page.invoke("save_guide", {{"title", title}, {"isPublic", false}, {"teamAccess", 0}}, 120s);
    if (!url) return std::unexpected("save_guide: " + url.error().dump() + run.logs());
    const std::string link = url->get<std::string>();
    if (!eventually([&] { return !opened.urls().empty() && opened.urls().back() == link; }, 10s))
        return std::unexpected("the guide's link was not opened");
    return read_guide_page(link);
}

using AppOutage = ProgramTest;

TEST_F(AppOutage, StepsMadeWhileTheServiceIsAwayAreUploadedWhenItIsBackAndASecondSignInRecordsAgain) {
    const auto service = local_service();
    ASSERT_TRUE(service) << service.error();
    const int upstream = std::stoi(service->origin.substr(service->origin.rfind(':') + 1));
    ServiceProxy proxy(upstream);
    forget_stored_session();
    OpenedUrls opened(folder() / "opened.txt");
    const UrlSchemeForTest scheme;

    const POINT corner{60, 80};
    HelperProcess helper(
        {"--show-buttons", std::to_string(corner.x), std::to_string(corner.y), (folder() / "clicks.txt").string()});
    ASSERT_NE(wait_for_window(helper.process_id(), buttons::title), nullptr);
    const POINT save_button = on_screen(corner, centre(buttons::save));
    const POINT cancel_button = on_screen(corner, centre(buttons::cancel));
    ::SetCursorPos(save_button.x, save_button.y);

    ProgramRun& run = start({}, proxy.environment(service->environment, service->origin));
    auto page = run.page("main");
    ASSERT_TRUE(page) << page.error();
    ASSERT_TRUE(sign_in(*this, run, *page, opened, scheme));
    ASSERT_TRUE(page->listen("app:save-requested"));

    // One step while the service is there, two while it is away.
    ASSERT_TRUE(start_display_capture(run, *page));
    ASSERT_TRUE(click_for_step(run, *page, save_button, 1));
    ASSERT_TRUE(uploads_settle(*page, 0)) << snapshot(*page).dump() << run.logs();
    proxy.go_away();
    ASSERT_TRUE(click_for_step(run, *page, cancel_button, 2));
    ASSERT_TRUE(click_for_step(run, *page, on_screen(corner, {300, 100}), 3));
    // Their uploads fail and wait (the first retry comes 2 s after the first failure).
    ::Sleep(3000);
    EXPECT_EQ(snapshot(*page).value("pendingUploads", -1), 2) << run.logs();
    EXPECT_EQ(snapshot(*page).value("phase", ""), "recording");

    proxy.come_back();
    const auto guide = save(run, *page, opened, "Through an outage");
    ASSERT_TRUE(guide) << guide.error();
    EXPECT_EQ(guide->images.size(), 3u) << "every step made while the service was away is in the guide";
    for (const auto& image : guide->images) {
        const auto fetched = http_get(image);
        EXPECT_TRUE(fetched && fetched->status == 200) << image;
    }
    EXPECT_EQ(snapshot(*page).value("phase", ""), "idle");

    // Signed out: the stored session is gone and a capture needs a sign-in.
    ASSERT_TRUE(page->invoke("sign_out")) << run.logs();
    EXPECT_TRUE(page->invoke("home_context")->at("account").is_null());
    EXPECT_FALSE(stored_session().has_value()) << "the Credential Manager still holds the session";
    const auto refused = page->invoke("start_full_screen", {{"displayId", nullptr}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "not_signed_in");

    // Signed in again in the same run: the next guide is made with the new session.
    ASSERT_TRUE(sign_in(*this, run, *page, opened, scheme));
    EXPECT_EQ(page->invoke("home_context")->at("account").at("email"), "ada@example.test");
    EXPECT_TRUE(stored_session().has_value());
    ASSERT_TRUE(start_display_capture(run, *page));
    ASSERT_TRUE(click_for_step(run, *page, save_button, 1));
    const auto again = save(run, *page, opened, "After signing in again");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->images.size(), 1u);

    // Closing main while a capture's upload waits for the service takes main down; the capture
    // and its upload go on and the guide has the step.
    ASSERT_TRUE(start_display_capture(run, *page));
    proxy.go_away();
    ASSERT_TRUE(click_for_step(run, *page, cancel_button, 1));
    const HWND main_window = window_of(web_view(*page, "main"));
    ::ShowWindow(main_window, SW_RESTORE);
    ::PostMessageW(main_window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(eventually([&] { return ::IsIconic(main_window) != FALSE; }, 10s)) << "main went down";
    EXPECT_FALSE(run.wait(2s)) << "the program ended during a capture\n" << run.logs();
    EXPECT_EQ(snapshot(*page).value("phase", ""), "recording");
    proxy.come_back();
    ASSERT_TRUE(uploads_settle(*page, 0, 60s)) << snapshot(*page).dump() << run.logs();
    const auto last = save(run, *page, opened, "Main closed meanwhile");
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(last->images.size(), 1u);

    ::PostMessageW(window_of(web_view(*page, "main")), WM_CLOSE, 0, 0);
    EXPECT_EQ(run.wait(20s), 0u) << run.logs();
}

}  // namespace
}  // namespace quorvane::test
