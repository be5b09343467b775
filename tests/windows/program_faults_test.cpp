// Faults a Windows user meets in the program's web views, played by the stand-in WebView2 loader:
// a page that tries to leave the program's pages or open a window, the page's process failing, and
// a runtime that cannot make the web views' environment at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/wait.h"
#include "message_box.h"
#include "program_test.h"
#include "shell/webview2/webview2_runtime.h"

namespace quorvane::test {
namespace {

using Json = support::json::Value;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The visible top-level windows of a process.
int visible_windows(DWORD process) {
    struct Count {
        DWORD process;
        int windows = 0;
    } count{process};
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* c = reinterpret_cast<Count*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            if (owner == c->process && ::IsWindowVisible(hwnd)) ++c->windows;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count.windows;
}

using AppFaults = ProgramTest;

TEST_F(AppFaults, APageStaysOnTheProgramsPagesAndOpensNoWindow) {
    ProgramRun& run = start();
    auto page = run.page("main");
    ASSERT_TRUE(page) << page.error();

    for (const char* elsewhere : {"https://example.com/", "http://quorvane.localhost.example.com/index.html",
                                  "http://quorvane.localhost:8080/index.html", "file:///C:/windows/win.ini"}) {
        const auto navigated = page->stand_in("navigate", {{"url", elsewhere}});
        ASSERT_TRUE(navigated) << navigated.error();
        EXPECT_EQ(*navigated, (Json{{"cancelled", true}})) << elsewhere;
    }
    EXPECT_THAT(run.output(), HasSubstr("a page tried to navigate away from the program's pages; refused"));
    // The page is still the one it was.
    EXPECT_FALSE(page->closed());
    ASSERT_TRUE(page->invoke("home_context")) << run.logs();
    EXPECT_EQ(web_view(*page, "main").at("document"), 1);

    const int windows = visible_windows(run.process_id());
    const auto opened = page->stand_in("new_window", {{"url", "https://example.com/"}});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, (Json{{"handled", true}, {"new_window", false}}));
    EXPECT_EQ(visible_windows(run.process_id()), windows);

    // Another of the program's own pages is a navigation it lets through: a new document.
    const auto inside = page->stand_in("navigate", {{"url", "http://quorvane.localhost/index.html?again"}});
    ASSERT_TRUE(inside) << inside.error();
    EXPECT_EQ(*inside, (Json{{"cancelled", false}}));
    EXPECT_TRUE(page->closed(5s)) << "the old document's page ends";
    auto again = run.page("main");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(web_view(*again, "main").at("document"), 2);
    EXPECT_TRUE(again->invoke("home_context"));
}

TEST_F(AppFaults, WhenThePagesProcessFailsTheWindowLoadsItsPageAgain) {
    ProgramRun& run = start();
    for (const char* kind : {"render_process_exited", "render_process_unresponsive"}) {
        auto page = run.page("main");
        ASSERT_TRUE(page) << page.error();
        const auto before = web_view(*page, "main").at("document").get<int>();
        ASSERT_TRUE(page->listen("app:state"));

        ASSERT_TRUE(page->stand_in("process_failed", {{"kind", kind}})) << kind;
        EXPECT_TRUE(page->closed(10s)) << kind << ": the failed document's page ends\n" << run.logs();
        auto reloaded = run.page("main");
        ASSERT_TRUE(reloaded) << kind << ": " << reloaded.error();
        const Json view = web_view(*reloaded, "main");
        EXPECT_EQ(view.at("document"), before + 1) << kind;
        EXPECT_EQ(view.at("url"), "http://quorvane.localhost/index.html");
        // The page works again, and the listeners of the page that failed went with it.
        const auto home = reloaded->invoke("home_context");
        EXPECT_TRUE(home) << kind << run.logs();
        ASSERT_TRUE(reloaded->invoke("event|emit", {{"event", "app:state"}, {"payload", nullptr}}));
        EXPECT_FALSE(reloaded->next_event("app:state", 500ms)) << "the new page did not listen";
    }
    EXPECT_THAT(run.output(), HasSubstr("the page of window main ended unexpectedly; loading it again"));
}

TEST_F(AppFaults, WhenTheBrowserProcessEndsEveryWindowGetsANewWebView) {
    ProgramRun& run = start();
    auto page = run.page("main");
    ASSERT_TRUE(page) << page.error();
    const Json before = web_view(*page, "main");
    const HWND main = window_of(before);

    // Every web view goes with the browser process (WebView2 closes them).
    ASSERT_TRUE(page->stand_in("process_failed", {{"kind", "browser_process_exited"}}));
    EXPECT_TRUE(page->closed(10s));
    auto again = run.page("main");
    ASSERT_TRUE(again) << again.error();
    const Json after = web_view(*again, "main");
    EXPECT_NE(after.at("id"), before.at("id")) << "a new web view";
    EXPECT_EQ(window_of(after), main) << "in the same window";
    EXPECT_EQ(after.at("url"), "http://quorvane.localhost/index.html");
    EXPECT_EQ(after.at("settings"), before.at("settings"));
    EXPECT_EQ(after.at("background"), before.at("background"));
    const auto home = again->invoke("home_context");
    EXPECT_TRUE(home) << run.logs();
}

// No empty window is left on the screen: the user is told in a box, and the program ends once it
// has been read. Without an environment no window shows its page; with one but without main's web
// view (its browser process gone), main would stay empty.
TEST_F(AppFaults, WhenWebView2MakesNoEnvironmentOrNoWebViewForMainTheUserIsToldAndTheProgramEnds) {
    const struct {
        const char* variable;
        const char* fault;
        const char* reason;
    } cases[] = {
        {"QUORVANE_STAND_IN_ENVIRONMENT", "refuse",
         "CreateCoreWebView2EnvironmentWithOptions failed (HRESULT 0x80070005)"},
        {"QUORVANE_STAND_IN_ENVIRONMENT", "fail", "the WebView2 environment could not be created (HRESULT 0x80070005)"},
        {"QUORVANE_STAND_IN_CONTROLLER", "refuse",
         "window main: CreateCoreWebView2Controller failed (HRESULT 0x8007139f)"},
        {"QUORVANE_STAND_IN_CONTROLLER", "fail", "window main: the web view could not be created (HRESULT 0x8007139f)"},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.variable) + "=" + c.fault;
        ProgramRun& run = start({}, {{c.variable, c.fault}});
        const auto box = wait_for_message_box(run.process(), run.process_id(), 30s);
        ASSERT_TRUE(box) << name << ": no message box\n" << run.logs();
        EXPECT_EQ(box->title, "Quorvane Desktop");
        EXPECT_THAT(box->text, StartsWith("Quorvane Desktop could not start the Microsoft Edge WebView2 Runtime"));
        EXPECT_THAT(box->text, HasSubstr(std::string("Details: ") + c.reason));
        EXPECT_EQ(visible_windows(run.process_id()), 1) << name << ": the box alone";
        EXPECT_FALSE(run.wait(500ms)) << name << ": the program waits for the user";

        press_ok(*box);
        EXPECT_EQ(run.wait(20s), static_cast<DWORD>(shell::webview2::environment_failed_exit_code))
            << name << run.logs();
        EXPECT_THAT(run.output(), HasSubstr(std::string(c.reason) + "; the program ends")) << name;
    }
}

}  // namespace
}  // namespace quorvane::test
