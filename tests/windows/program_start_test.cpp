// The Windows program starting as a user starts it, with the stand-in WebView2 loader: one
// instance, the window "main" made from its settings, its web view set up as the shell asks and
// showing the embedded page (every file served with its type and bytes as ui/dist holds them), a
// second start handing its arguments over (and one told in a box when the running instance does not
// answer), and the close button ending the program.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "instance_stand_in.h"
#include "kit/wait.h"
#include "message_box.h"
#include "program_test.h"
#include "support/base64.h"

namespace quorvane::test {
namespace {

using Json = support::json::Value;
using ::testing::Contains;

std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string body_of(const Json& resource) {
    const auto bytes = support::base64::decode(resource.value("body", std::string()));
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(no body)");
}

// The type each kind of file of the page is served with.
std::string expected_type(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> types = {{".html", "text/html"},
                                                             {".js", "text/javascript"},
                                                             {".css", "text/css"},
                                                             {".svg", "image/svg+xml"},
                                                             {".woff2", "font/woff2"}};
    const auto it = types.find(file.extension().string());
    return it == types.end() ? "(a type the test does not know)" : it->second;
}

const std::filesystem::path ui_dist = QUORVANE_TEST_UI_DIST;
constexpr std::string_view origin = "http://quorvane.localhost";

using AppStart = ProgramTest;

TEST_F(AppStart, MainIsMadeFromItsSettingsAndItsWebViewShowsTheEmbeddedPage) {
    ProgramRun& run = start();
    auto page = run.page("main");
    ASSERT_TRUE(page) << page.error();

    const Json view = web_view(*page, "main");
    ASSERT_FALSE(view.is_null()) << run.logs();
    EXPECT_EQ(view.at("url"), fmt::format("{}/index.html", origin));
    EXPECT_EQ(view.at("settings"), (Json{{"script", true},
                                         {"web_message", true},
                                         {"dev_tools", false},
                                         {"context_menus", false},
                                         {"zoom_control", false},
                                         {"status_bar", false},
                                         {"accelerator_keys", false},
                                         {"general_autofill", true},
                                         {"password_autosave", false}}));
    EXPECT_EQ(view.at("background"), (Json{{"a", 255}, {"r", 15}, {"g", 13}, {"b", 22}}));
    EXPECT_EQ(view.at("filters"), (Json::array({{{"uri", fmt::format("{}/*", origin)}, {"context", "all"}}})));
    EXPECT_EQ(view.at("document_scripts"), 1);
    EXPECT_TRUE(view.at("visible").get<bool>());

    // The frame: a fixed-size captioned window with a task-bar button, 404 x 668 at 96 DPI.
    const HWND main = window_of(view);
    ASSERT_TRUE(::IsWindow(main));
    DWORD owner = 0;
    ::GetWindowThreadProcessId(main, &owner);
    EXPECT_EQ(owner, run.process_id());
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(main, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(main, GWL_EXSTYLE));
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
              static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_POPUP), 0u);
    EXPECT_TRUE(ex_style & WS_EX_APPWINDOW);
    EXPECT_EQ(ex_style & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_LAYERED), 0u);
    EXPECT_TRUE(::IsWindowVisible(main));
    EXPECT_EQ(::GetDpiForWindow(main), 96u);
    RECT client{};
    ::GetClientRect(main, &client);
    EXPECT_EQ(client.right - client.left, 404);
    EXPECT_EQ(client.bottom - client.top, 668);
    // The web view fills the client area.
    EXPECT_EQ(view.at("bounds"), (Json::array({0, 0, 404, 668})));
    std::array<wchar_t, 64> title{};
    ::GetWindowTextW(main, title.data(), static_cast<int>(title.size()));
    EXPECT_EQ(std::wstring(title.data()), L"Quorvane Desktop");

    // The document and the files it names, as a browser loads them, each as ui/dist holds it.
    const auto resources = page->stand_in("resources");
    ASSERT_TRUE(resources) << resources.error();
    std::vector<std::string> loaded;
    for (const auto& resource : *resources) {
        const std::string url = resource.at("url");
        loaded.push_back(url);
        ASSERT_TRUE(resource.at("answered").get<bool>()) << resource.dump();
        ASSERT_TRUE(url.starts_with(origin)) << url;
        const std::filesystem::path file = ui_dist / url.substr(origin.size() + 1);
        EXPECT_EQ(resource.at("status"), 200) << url;
        EXPECT_EQ(resource.at("content_type"), expected_type(file)) << url;
        EXPECT_TRUE(body_of(resource) == file_bytes(file)) << url << " differs from " << file.string();
    }
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(loaded.front(), fmt::format("{}/index.html", origin));
    EXPECT_EQ(Json(*resources).at(0).at("context"), "document");
    const std::string index = file_bytes(ui_dist / "index.html");
    for (const auto& entry : std::filesystem::directory_iterator(ui_dist / "assets")) {
        const std::string name = entry.path().filename().string();
        if (index.find("/assets/" + name) != std::string::npos) {
            EXPECT_THAT(loaded, Contains(fmt::format("{}/assets/{}", origin, name))) << "named by index.html";
        }
        if (entry.path().extension() == ".woff2") {
            EXPECT_THAT(loaded, Contains(fmt::format("{}/assets/{}", origin, name))) << "named by the style sheet";
        }
    }

    // Every file of the page, as the page would fetch it.
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ui_dist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string path = std::filesystem::relative(entry.path(), ui_dist).generic_string();
        const auto fetched = page->stand_in("fetch", {{"url", "/" + path}});
        ASSERT_TRUE(fetched) << fetched.error();
        EXPECT_EQ(fetched->at("status"), 200) << path;
        EXPECT_EQ(fetched->at("content_type"), expected_type(entry.path())) << path;
        EXPECT_TRUE(body_of(*fetched) == file_bytes(entry.path())) << path;
    }
    EXPECT_GT(files, 5);

    // The page's bridge reaches the program: a command and its answer, an event it listens to.
    const auto home = page->invoke("home_context");
    ASSERT_TRUE(home) << home.error().dump() << run.logs();
    EXPECT_TRUE(home->contains("account")) << home->dump();
    ASSERT_TRUE(page->listen("quorvane-test:ping"));
    ASSERT_TRUE(page->invoke("event|emit", {{"event", "quorvane-test:ping"}, {"payload", {{"n", 1}}}}));
    const auto ping = page->next_event("quorvane-test:ping");
    ASSERT_TRUE(ping) << run.logs();
    EXPECT_EQ(ping->at("payload"), (Json{{"n", 1}}));
}

TEST_F(AppStart, ASecondStartHandsOverBringsMainForwardAndExitsAndTheCloseButtonEndsTheProgram) {
    ProgramRun& first = start();
    auto page = first.page("main");
    ASSERT_TRUE(page) << page.error();
    const HWND main = window_of(web_view(*page, "main"));
    ::ShowWindow(main, SW_MINIMIZE);
    ASSERT_TRUE(eventually([&] { return ::IsIconic(main) != FALSE; }));

    ProgramRun& second = start({"--from-a-shortcut"});
    EXPECT_EQ(second.wait(20s), 0u) << second.logs();
    EXPECT_TRUE(eventually([&] { return !::IsIconic(main) && ::IsWindowVisible(main); }, 10s)) << first.logs();
    EXPECT_FALSE(first.wait(0ms).has_value()) << "the first instance goes on";

    // The close button asks the program, which ends when no capture is under way.
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.wait(20s), 0u) << first.logs();
}

// A start while an instance runs that does not answer (hung): without a console, the user would
// see nothing at all.
TEST_F(AppStart, ASecondStartThatTheRunningInstanceDoesNotAnswerSaysSoInABox) {
    StandInInstance hung(L"com.quorvane.desktop", 2);  // hangs up on both tries
    ProgramRun& second = start();
    const auto box = wait_for_message_box(second.process(), second.process_id(), 30s);
    ASSERT_TRUE(box) << "no message box\n" << second.logs();
    EXPECT_EQ(box->title, "Quorvane Desktop");
    EXPECT_THAT(box->text, ::testing::StartsWith("Quorvane Desktop could not start. If it is already running but "
                                                 "does not respond, end it, then start Quorvane Desktop again."));
    EXPECT_THAT(box->text, ::testing::HasSubstr("is already running, but it did not take this start's hand-over"));
    press_ok(*box);
    EXPECT_EQ(second.wait(20s), 101u) << second.logs();
    EXPECT_THAT(second.output(), ::testing::HasSubstr("PANIC on thread main: "));

    // The stand-in waits for one more connection before it lets go.
    const HANDLE last = open_pipe(L"com.quorvane.desktop");
    DWORD written = 0;
    ::WriteFile(last, "\n", 1, &written, nullptr);
    ::CloseHandle(last);
    EXPECT_EQ(hung.lines().size(), 3u);
}

}  // namespace
}  // namespace quorvane::test
