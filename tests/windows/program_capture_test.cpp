// A whole capture in the Windows program under Wine, against the local service: signed in, the
// user starts a full-screen capture; the countdown and the border are the overlay windows their
// settings make; clicks (SendInput) on another program's named buttons become steps, named
// through UI Automation, with GDI screenshots of the display uploaded through WinHTTP;
// Ctrl+Shift+4 asks for the save, save_guide creates the guide and its link is opened.
//
// Wine 8 registers no UI Automation server (CoCreateInstance of CUIAutomation fails), so without
// help every step reads "Click here". The test registers the stand-in server, which answers from a
// scripted tree of the button window's elements, so that os/win32's UI Automation client runs:
// element from point, the raw view's walk, the properties and the labelled-by element.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "button_window.h"
#include "desktop_helpers.h"
#include "kit/wait.h"
#include "local_service_client.h"
#include "opened_urls.h"
#include "program_flows.h"
#include "program_test.h"
#include "test_files.h"

namespace quorvane::test {
namespace {

using Json = support::json::Value;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Json rect_json(const RECT& r) {
    return {{"x", r.left}, {"y", r.top}, {"w", r.right - r.left}, {"h", r.bottom - r.top}};
}

RECT offset(const RECT& r, POINT by) { return {r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y}; }

POINT centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The button window as UI Automation would see it: the Save button has no name of its own but a
// label; the Cancel button is found only by the walk under the pane that the point hits.
Json button_tree(DWORD process, POINT corner) {
    const RECT window{corner.x, corner.y, corner.x + buttons::width, corner.y + buttons::height};
    const RECT label{buttons::save.left, buttons::save.top - 30, buttons::save.right, buttons::save.top - 5};
    return {{"elements",
             {{{"id", "window"},
               {"control_type", "window"},
               {"name", "Quorvane Test Buttons"},
               {"class_name", "QuorvaneTestButtons"},
               {"process_id", process},
               {"rect", rect_json(window)},
               {"children",
                {{{"id", "save-label"},
                  {"control_type", "text"},
                  {"name", "Save"},
                  {"process_id", process},
                  {"rect", rect_json(offset(label, corner))}},
                 {{"id", "save-button"},
                  {"control_type", "button"},
                  {"class_name", "Button"},
                  {"process_id", process},
                  {"labelled_by", "save-label"},
                  {"rect", rect_json(offset(buttons::save, corner))}},
                 {{"id", "cancel-pane"},
                  {"control_type", "pane"},
                  {"process_id", process},
                  {"rect", rect_json(offset(buttons::cancel, corner))},
                  {"children",
                   {{{"id", "cancel-button"},
                     {"control_type", "button"},
                     {"name", "Cancel"},
                     {"class_name", "Button"},
                     {"process_id", process},
                     {"hit_test", false},
                     {"rect", rect_json(offset(buttons::cancel, corner))}}}}}}}}}}};
}

// The overlay windows' frame: a layered, transparent, topmost tool window that never activates,
// clicks pass through and the web view's background is transparent.
void expect_overlay(const Json& view, const char* label) {
    SCOPED_TRACE(label);
    ASSERT_FALSE(view.is_null());
    const HWND hwnd = window_of(view);
    // Click-through is asked of the window right after it is made.
    const auto ex = [&] { return static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE)); };
    EXPECT_TRUE(eventually([&] { return (ex() & (WS_EX_LAYERED | WS_EX_TRANSPARENT)) != 0; }, 5s));
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
    const DWORD ex_style = ex();
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & WS_CAPTION);
    for (const DWORD bit :
         {static_cast<DWORD>(WS_EX_LAYERED), static_cast<DWORD>(WS_EX_TRANSPARENT), static_cast<DWORD>(WS_EX_TOPMOST),
          static_cast<DWORD>(WS_EX_TOOLWINDOW), static_cast<DWORD>(WS_EX_NOREDIRECTIONBITMAP)})
        EXPECT_EQ(ex_style & bit, bit) << std::hex << "extended style " << ex_style << " lacks " << bit;
    EXPECT_FALSE(ex_style & WS_EX_APPWINDOW);
    EXPECT_EQ(view.at("background"), (Json{{"a", 0}, {"r", 0}, {"g", 0}, {"b", 0}}));
    EXPECT_TRUE(::IsWindowVisible(hwnd));
    EXPECT_NE(::GetForegroundWindow(), hwnd);
}

// The countdown of a capture just started, then the border that takes over from it: the countdown
// page starts the clock once painted, as the real one does. The border's view, null when none came.
Json countdown_then_border(ProgramRun& run, StandInPage& page) {
    Json countdown;
    if (!eventually([&] { return !(countdown = web_view(page, "countdown")).is_null(); }, 10s)) {
        ADD_FAILURE() << "no countdown\n" << run.logs();
        return nullptr;
    }
    auto countdown_page = run.page("countdown");
    if (!countdown_page || !countdown_page->invoke("countdown_begin", {{"secs", 3}})) {
        ADD_FAILURE() << "the countdown did not begin\n" << run.logs();
        return nullptr;
    }
    Json border;
    if (!eventually([&] { return !(border = web_view(page, "border")).is_null(); }, 15s))
        ADD_FAILURE() << "no border after the countdown\n" << run.logs();
    if (!countdown_page->closed(5s)) ADD_FAILURE() << "the countdown window stays\n" << run.logs();
    return border;
}

// Waits until the capture holds `count` steps.
bool wait_for_steps(StandInPage& page, int count) {
    return eventually(
        [&] {
            const auto state = page.invoke("snapshot");
            return state && state->at("stepCount") == count;
        },
        15s, 50ms);
}

RECT window_rect(HWND hwnd) {
    RECT r{};
    ::GetWindowRect(hwnd, &r);
    return r;
}

using AppCapture = ProgramTest;

TEST_F(AppCapture, ClicksOnAnotherProgramsButtonsBecomeTheSavedGuide) {
    const auto service = local_service();
    ASSERT_TRUE(service) << service.error();
    forget_stored_session();
    OpenedUrls opened(folder() / "opened.txt");
    const UrlSchemeForTest scheme;

    const POINT corner{60, 80};
    const auto clicks = folder() / "clicks.txt";
    HelperProcess helper({"--show-buttons", std::to_string(corner.x), std::to_string(corner.y), clicks.string()});
    const HWND button_window = wait_for_window(helper.process_id(), buttons::title);
    ASSERT_NE(button_window, nullptr);
    const AutomationStandIn automation(folder(), button_tree(helper.process_id(), corner));

    ProgramRun& run = start({}, service->environment);
    auto page = run.page("main");
    ASSERT_TRUE(page) << page.error();
    ASSERT_TRUE(sign_in(*this, run, *page, opened, scheme));
    for (const char* event : {"app:state", "app:save-requested", "app:guide-created"}) ASSERT_TRUE(page->listen(event));

    const auto home = page->invoke("home_context");
    ASSERT_TRUE(home) << run.logs();
    const auto display = home->at("displays").at(0);
    ASSERT_TRUE(page->invoke("start_full_screen", {{"displayId", display.at("id")}})) << run.logs();

    // The countdown over the display; its page starts the clock once painted, as the real one does.
    Json countdown;
    ASSERT_TRUE(eventually([&] { return !(countdown = web_view(*page, "countdown")).is_null(); }, 10s)) << run.logs();
    expect_overlay(countdown, "countdown");
    auto countdown_page = run.page("countdown");
    ASSERT_TRUE(countdown_page) << countdown_page.error();
    ASSERT_TRUE(countdown_page->invoke("countdown_begin", {{"secs", 3}})) << run.logs();

    // It hands over to the border when it has run out; clicks count from then on.
    Json border;
    ASSERT_TRUE(eventually([&] { return !(border = web_view(*page, "border")).is_null(); }, 15s)) << run.logs();
    expect_overlay(border, "border");
    EXPECT_TRUE(countdown_page->closed(5s)) << "the countdown window is gone";
    // Both were to be kept out of captures (display affinity 17); Wine refuses it, so the program
    // reads back none.
    for (const char* overlay : {"countdown", "border"})
        EXPECT_THAT(run.output(), ContainsRegex(fmt::format("overlay {}: affinity=\\d+ .*want 17", overlay)));

    const RECT window{corner.x, corner.y, corner.x + buttons::width, corner.y + buttons::height};
    click_at(centre(offset(buttons::save, corner)));
    ASSERT_TRUE(wait_for_steps(*page, 1)) << run.logs();
    click_at(centre(offset(buttons::cancel, corner)));
    ASSERT_TRUE(wait_for_steps(*page, 2)) << run.logs();
    click_at({window.left + 300, window.top + 100});  // the pattern: the window has no name to give
    ASSERT_TRUE(wait_for_steps(*page, 3)) << run.logs();
    // The clicks went through the border to the buttons.
    EXPECT_TRUE(eventually([&] { return read_file(clicks) == "Save\nCancel\n"; }, 5s)) << read_file(clicks);

    press_chord({VK_CONTROL, VK_SHIFT, '4'});
    ASSERT_TRUE(page->next_event("app:save-requested", 10s)) << run.logs();
    const auto url =
        page->invoke("save_guide", {{"title", "Save on Windows"}, {"isPublic", true}, {"teamAccess", 10}}, 90s);
    ASSERT_TRUE(url) << url.error().dump() << run.logs();
    const auto created = page->next_event("app:guide-created", 10s);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->at("payload"), *url);
    EXPECT_TRUE(
        eventually([&] { return !opened.urls().empty() && opened.urls().back() == url->get<std::string>(); }, 10s))
        << "the guide's link was opened";
    EXPECT_EQ(page->invoke("snapshot")->at("phase"), "idle");
    EXPECT_TRUE(eventually([&] { return web_view(*page, "border").is_null(); }, 10s)) << "the border is gone";

    // The guide as the service shows it: the steps named through UI Automation.
    const auto guide = read_guide_page(url->get<std::string>());
    ASSERT_TRUE(guide) << guide.error();
    EXPECT_EQ(guide->title, "Save on Windows");
    EXPECT_THAT(guide->descriptions, ElementsAre("Click on \"Save\"", "Click on \"Cancel\"", "Click here"));
    const std::string log = run.stand_in_log();
    EXPECT_THAT(log, HasSubstr("automation: save-button is labelled by save-label"));
    EXPECT_THAT(log, HasSubstr("automation: the first child of cancel-pane: cancel-button"));
    EXPECT_THAT(log, HasSubstr("automation: the parent of save-button: window"));

    // Each screenshot is the display as GDI saw it at the click: the pattern is there pixel for
    // pixel, as a grab of the screen shows it now that the overlays are gone.
    const RECT pattern = offset(buttons::pattern, corner);
    const Pixels now = grab_screen(pattern);
    ASSERT_EQ(guide->images.size(), 3u);
    for (const auto& image : guide->images) {
        const auto fetched = http_get(image);
        ASSERT_TRUE(fetched && fetched->status == 200) << image;
        const auto shot = decode_image(fetched->body);
        ASSERT_TRUE(shot) << shot.error();
        EXPECT_EQ(shot->width, display.at("rect").at("w").get<double>());
        EXPECT_EQ(shot->height, display.at("rect").at("h").get<double>());
        int differing = 0;
        for (int y = 0; y < now.height; ++y)
            for (int x = 0; x < now.width; ++x)
                if (shot->rgb(pattern.left + x, pattern.top + y) != now.rgb(x, y)) ++differing;
        EXPECT_EQ(differing, 0) << image << ": pixels of the pattern differ from the screen";
        EXPECT_EQ(now.rgb(10, 20), buttons::pattern_colour(10, 20)) << "the screen shows the pattern";
    }

    ::PostMessageW(window_of(web_view(*page, "main")), WM_CLOSE, 0, 0);
    EXPECT_EQ(run.wait(20s), 0u) << run.logs();
}

// Pixels of the shot that differ from the button window's pattern with the window's corner at
// `corner` of the shot.
int pattern_differences(const Pixels& shot, POINT corner) {
    int differing = 0;
    for (int y = buttons::pattern.top; y < buttons::pattern.bottom; y += 3)
        for (int x = buttons::pattern.left; x < buttons::pattern.right; x += 3)
            if (shot.rgb(corner.x + x, corner.y + y) != buttons::pattern_colour(x, y)) ++differing;
    return differing;
}

// The user picks another program's window in the selector and records in it; the window moves
// during the capture and the border and the screenshots go with it. Then, in the same run, a
// second guide of the whole display.
TEST_F(AppCapture, APickedWindowIsRecordedWhereverItMovesAndASecondGuideFollowsInTheSameRun) {
    const auto service = local_service();
    ASSERT_TRUE(service) << service.error();
    forget_stored_session();
    OpenedUrls opened(folder() / "opened.txt");
    const UrlSchemeForTest scheme;

    const POINT corner{60, 80};
    const auto clicks = folder() / "clicks.txt";
    HelperProcess helper({"--show-buttons", std::to_string(corner.x), std::to_string(corner.y), clicks.string()});
    const HWND button_window = wait_for_window(helper.process_id(), buttons::title);
    ASSERT_NE(button_window, nullptr);
    const AutomationStandIn automation(folder(), button_tree(helper.process_id(), corner));

    ProgramRun& run = start({}, service->environment);
    auto page = run.page("main");
    ASSERT_TRUE(page) << page.error();
    ASSERT_TRUE(sign_in(*this, run, *page, opened, scheme));
    for (const char* event : {"app:save-requested", "app:guide-created"}) ASSERT_TRUE(page->listen(event));
    const auto home = page->invoke("home_context");
    ASSERT_TRUE(home) << run.logs();
    const Json display = home->at("displays").at(0);

    // The pointer waits over the first button: Wine puts an injected press where the X pointer was
    // when a window (the selector) was last mapped under it.
    ::SetCursorPos(centre(offset(buttons::save, corner)).x, centre(offset(buttons::save, corner)).y);
    ASSERT_TRUE(page->invoke("open_region_selector", {{"displayId", display.at("id")}})) << run.logs();
    auto selector = run.page("selector");
    ASSERT_TRUE(selector) << selector.error() << run.logs();
    // The selector over the display lists the other program's window; the user clicks it.
    const auto context = selector->invoke("selector_context");
    ASSERT_TRUE(context) << run.logs();
    Json picked;
    for (const auto& window : context->at("windows"))
        if (window.at("title") == "Quorvane Test Buttons") picked = window;
    ASSERT_FALSE(picked.is_null()) << context->dump();
    EXPECT_EQ(picked.at("rect"),
              (Json{{"x", corner.x}, {"y", corner.y}, {"w", buttons::width}, {"h", buttons::height}}));
    // The selector closes as it confirms: its page may be gone before the answer comes.
    const auto confirmed = selector->invoke("selector_confirm",
                                            {{"choice", {{"rect", picked.at("rect")}, {"windowId", picked.at("id")}}}});
    EXPECT_TRUE(confirmed || confirmed.error().get<std::string>().starts_with("page:")) << confirmed.error().dump();
    EXPECT_TRUE(selector->closed(10s)) << "the selector is gone";

    const Json border = countdown_then_border(run, *page);
    ASSERT_FALSE(border.is_null());
    const HWND border_window = window_of(border);
    const auto around = [&](const RECT& area) {
        const RECT b = window_rect(border_window);
        return b.left <= area.left && b.top <= area.top && b.right >= area.right && b.bottom >= area.bottom &&
               b.right - b.left < (area.right - area.left) + 100;
    };
    const RECT first_place{corner.x, corner.y, corner.x + buttons::width, corner.y + buttons::height};
    EXPECT_TRUE(eventually([&] { return around(first_place); }, 5s)) << "the border is around the window";

    click_at(centre(offset(buttons::save, corner)));
    ASSERT_TRUE(wait_for_steps(*page, 1)) << run.logs();
    // The button has had its click before the window moves away from under it.
    EXPECT_TRUE(eventually([&] { return read_file(clicks) == "Save\n"; }, 5s)) << read_file(clicks);

    // The window moves; the border follows it and the next click is counted from its new corner.
    // Not where main was before it went down: Wine without a window manager leaves main's old
    // place unpainted on the screen.
    const POINT moved{100, 560};
    ::SetWindowPos(button_window, nullptr, moved.x, moved.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT second_place{moved.x, moved.y, moved.x + buttons::width, moved.y + buttons::height};
    EXPECT_TRUE(eventually([&] { return around(second_place); }, 5s)) << "the border follows the window";
    click_at(centre(offset(buttons::cancel, moved)));
    ASSERT_TRUE(wait_for_steps(*page, 2)) << run.logs();
    EXPECT_TRUE(eventually([&] { return read_file(clicks) == "Save\nCancel\n"; }, 5s)) << read_file(clicks);
    // A click outside the window is no step.
    click_at({moved.x - 30, moved.y + 30});

    ASSERT_TRUE(page->invoke("request_save")) << run.logs();
    ASSERT_TRUE(page->next_event("app:save-requested", 10s)) << run.logs();
    const auto url = page->invoke("save_guide", {{"title", "A window"}, {"isPublic", false}, {"teamAccess", 10}}, 90s);
    ASSERT_TRUE(url) << url.error().dump() << run.logs();
    ASSERT_TRUE(page->next_event("app:guide-created", 10s));
    const auto guide = read_guide_page(url->get<std::string>());
    ASSERT_TRUE(guide) << guide.error();
    ASSERT_EQ(guide->images.size(), 2u) << "the click outside the window is no step";
    EXPECT_EQ(guide->descriptions.at(0), "Click on \"Save\"");
    for (const auto& image : guide->images) {
        const auto fetched = http_get(image);
        ASSERT_TRUE(fetched && fetched->status == 200) << image;
        const auto shot = decode_image(fetched->body);
        ASSERT_TRUE(shot) << shot.error();
        EXPECT_EQ(shot->width, buttons::width) << image;
        EXPECT_EQ(shot->height, buttons::height) << image;
        EXPECT_EQ(pattern_differences(*shot, {0, 0}), 0) << image << ": the shot is the window, where it was";
    }
    EXPECT_TRUE(eventually([&] { return web_view(*page, "border").is_null(); }, 10s)) << "the border is gone";

    // A second guide in the same run, of the whole display.
    ASSERT_TRUE(page->invoke("start_full_screen", {{"displayId", nullptr}})) << run.logs();
    ASSERT_FALSE(countdown_then_border(run, *page).is_null());
    EXPECT_EQ(page->invoke("snapshot")->at("stepCount"), 0) << "the new capture starts empty";
    click_at(centre(offset(buttons::save, moved)));
    ASSERT_TRUE(wait_for_steps(*page, 1)) << run.logs();
    press_chord({VK_CONTROL, VK_SHIFT, '4'});
    ASSERT_TRUE(page->next_event("app:save-requested", 10s)) << run.logs();
    const auto second =
        page->invoke("save_guide", {{"title", "The display"}, {"isPublic", true}, {"teamAccess", 20}}, 90s);
    ASSERT_TRUE(second) << second.error().dump() << run.logs();
    EXPECT_NE(*second, *url);
    const auto second_guide = read_guide_page(second->get<std::string>());
    ASSERT_TRUE(second_guide) << second_guide.error();
    EXPECT_EQ(second_guide->title, "The display");
    ASSERT_EQ(second_guide->images.size(), 1u);
    const auto fetched = http_get(second_guide->images.front());
    ASSERT_TRUE(fetched && fetched->status == 200);
    const auto shot = decode_image(fetched->body);
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->width, display.at("rect").at("w").get<double>());
    EXPECT_EQ(pattern_differences(*shot, moved), 0) << "the display's shot holds the window where it is now";
    EXPECT_TRUE(eventually([&] { return opened.urls().back() == second->get<std::string>(); }, 10s))
        << "the second guide's link was opened";

    ::PostMessageW(window_of(web_view(*page, "main")), WM_CLOSE, 0, 0);
    EXPECT_EQ(run.wait(20s), 0u) << run.logs();
}

}  // namespace
}  // namespace quorvane::test
