// The Windows shell: the RegisterHotKey form of shortcuts, window styles from settings, and the
// shell itself on real Win32 windows (its message loop, hotkeys seen through injected keys,
// windows and their requests). Wine has no WebView2 Runtime, so these windows show no page; what
// the page side does is tested on the headless shell. Where logical places land on monitors of
// mixed scales is a unit test of the shared placement.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/webview2/webview2_hot_keys.h"
#include "shell/webview2/webview2_shell.h"
#include "shell/webview2/webview2_web_window.h"

namespace quorvane::shell::webview2 {
namespace {

// ----- hotkeys

struct HotKeyCase {
    const char* shortcut;
    // Given without MOD_NOREPEAT, which the test adds to each case.
    UINT modifiers;
    UINT virtual_key;
};

class HotKeyMappingTest : public ::testing::TestWithParam<HotKeyCase> {};

TEST_P(HotKeyMappingTest, MapsModifiersAndKey) {
    const auto& c = GetParam();
    const auto shortcut = parse_shortcut(c.shortcut);
    ASSERT_TRUE(shortcut) << shortcut.error();
    const auto key = to_hotkey(*shortcut);
    ASSERT_TRUE(key);
    // With MOD_NOREPEAT, holding the keys down sends one WM_HOTKEY instead of a stream of them
    // from keyboard repeat.
    EXPECT_EQ(key->modifiers, c.modifiers | MOD_NOREPEAT) << c.shortcut;
    EXPECT_EQ(key->virtual_key, c.virtual_key) << c.shortcut;
}

// Virtual-key codes of digits and letters equal their ASCII characters, capitals for letters, so
// "super+a" expects 'A'. The slash has no such code and goes by VK_OEM_2, its key on a US layout.
// A lone "f24" shows that a shortcut without modifiers is accepted.
INSTANTIATE_TEST_SUITE_P(HotKeyMapping, HotKeyMappingTest,
                         ::testing::Values(HotKeyCase{"ctrl+shift+3", MOD_CONTROL | MOD_SHIFT, '3'},
                                           HotKeyCase{"ctrl+shift+4", MOD_CONTROL | MOD_SHIFT, '4'},
                                           HotKeyCase{"alt+f5", MOD_ALT, VK_F5}, HotKeyCase{"super+a", MOD_WIN, 'A'},
                                           HotKeyCase{"ctrl+arrowleft", MOD_CONTROL, VK_LEFT},
                                           HotKeyCase{"shift+slash", MOD_SHIFT, VK_OEM_2},
                                           HotKeyCase{"f24", 0, VK_F24}));

// ----- frame styles

TEST(FrameStyle, OverlaySettingsGiveAFramelessToolWindowThatNeverActivates) {
    const WindowSettings overlay{.label = "border",
                                 .focus = false,
                                 .focusable = false,
                                 .decorations = false,
                                 .transparent = true,
                                 .always_on_top = true,
                                 .skip_taskbar = true};
    const FrameStyle f = frame_style(overlay);
    EXPECT_TRUE(f.style & WS_POPUP);
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so this rules out a thin border as well as
    // a title bar.
    EXPECT_FALSE(f.style & WS_CAPTION);
    EXPECT_FALSE(f.style & WS_THICKFRAME);
    EXPECT_TRUE(f.ex_style & WS_EX_TOOLWINDOW);  // no task-bar button
    EXPECT_FALSE(f.ex_style & WS_EX_APPWINDOW);
    EXPECT_TRUE(f.ex_style & WS_EX_TOPMOST);
    // Clicking a window with this style does not bring it to the foreground, so the program the
    // user works in keeps the keyboard.
    EXPECT_TRUE(f.ex_style & WS_EX_NOACTIVATE);
    // Without a redirection surface the window has no opaque backing bitmap, so content composed
    // with per-pixel alpha can let the desktop show through.
    EXPECT_TRUE(f.ex_style & WS_EX_NOREDIRECTIONBITMAP);
}

TEST(FrameStyle, AFixedSizeMainWindowHasACaptionButNoResizeFrame) {
    // Resizing and maximizing are switched off separately: the first concerns the thick frame, the
    // second the maximize box. The minimize box stays.
    const WindowSettings main_window{.label = "main", .resizable = false, .maximizable = false};
    const FrameStyle f = frame_style(main_window);
    EXPECT_TRUE(f.style & WS_CAPTION);
    EXPECT_TRUE(f.style & WS_SYSMENU);
    EXPECT_TRUE(f.style & WS_MINIMIZEBOX);
    EXPECT_FALSE(f.style & WS_THICKFRAME);
    EXPECT_FALSE(f.style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(f.ex_style & WS_EX_APPWINDOW);
    // One test for three bits: any of them being set fails it.
    EXPECT_FALSE(f.ex_style & (WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW));
}

// ----- the shell on real windows

class RecordingHost final : public BackendHost {
  public:
    void page_message(PageRef, PageOrigin, std::string_view) override {}
    void page_closed(PageRef) override {}
    // Keeps a copy of each event with its window's id, so a test can look through them after the
    // loop has ended.
    void window_event(WindowId window, const WindowEvent& event) override { events.emplace_back(window, event); }
    bool shortcut_event(const Shortcut& shortcut, ShortcutState state) override {
        shortcuts.emplace_back(shortcut.to_string(), state);
        // Runs after the release has been recorded, so a hook that ends the loop leaves the list
        // complete.
        if (state == ShortcutState::released && on_release) on_release();
        return true;
    }
    AppHandle app() override { return AppHandle(nullptr); }

    std::vector<std::pair<WindowId, WindowEvent>> events;
    std::vector<std::pair<std::string, ShortcutState>> shortcuts;
    std::function<void()> on_release;
};

struct ShellFixture : ::testing::Test {
    // The backend has to be made and then prepared with the host before a test registers shortcuts
    // or creates windows. A fatal failure here skips the test body.
    void SetUp() override {
        auto made = make_backend();
        ASSERT_TRUE(made) << made.error().message;
        backend = std::move(*made);
        ASSERT_TRUE(backend->prepare(host, context));
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, when there may be no
        // backend to shut down.
        if (backend) backend->shutdown();
    }
    // Handles the window messages that are waiting now.
    static void pump() {
        MSG msg;
        // The null window takes messages for every window of this thread, and the loop ends as
        // soon as the queue is empty. Tests call this in place of run_loop, so that pending window
        // messages are handled before they read a window's state.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }

    // Declared before the backend and therefore destroyed after it, so the host outlives the
    // backend that reports to it.
    RecordingHost host;
    Context context;
    std::unique_ptr<Backend> backend;
};

using WebView2Shell = ShellFixture;

TEST_F(WebView2Shell, RunsTasksPostedFromOtherThreadsOnTheLoopInOrderAndQuitsWithTheCode) {
    std::vector<int> seen;
    std::vector<bool> on_main;
    const int code = backend->run_loop([&] {
        // The vectors need no lock, because only the posted tasks touch them and those run on the
        // loop's thread. The quit comes from the same thread after the 50 posts, so it lines up
        // behind them.
        std::thread([&] {
            for (int i = 0; i < 50; ++i) {
                // The index is captured by value: the worker's loop may have moved on by the time
                // the task runs.
                backend->post([&, i] {
                    seen.push_back(i);
                    on_main.push_back(backend->on_main_thread());
                });
            }
            backend->quit(7);
        }).detach();
    });
    EXPECT_EQ(code, 7);
    ASSERT_EQ(seen.size(), 50u);  // every task queued before the quit ran
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    EXPECT_THAT(on_main, ::testing::Each(true));
}

// Presses ctrl+shift+<key> and lets it go, as the keyboard would.
void press_ctrl_shift(WORD key) {
    std::vector<INPUT> inputs;
    // Modifiers go down first, so they are already held when the key arrives. The zeroed dwFlags
    // means a key press.
    for (WORD vk : {WORD(VK_CONTROL), WORD(VK_SHIFT), key}) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        inputs.push_back(in);
    }
    // Released in the opposite order, so the key comes up while both modifiers are still down. All
    // six events go out in one SendInput call, which keeps other input from mixing in between
    // them.
    for (WORD vk : {key, WORD(VK_SHIFT), WORD(VK_CONTROL)}) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(in);
    }
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

TEST_F(WebView2Shell, ARegisteredShortcutIsReportedPressedThenReleased) {
    // Two shortcuts are registered but only the second is pressed, so a mix-up between
    // registrations would show in the recorded name.
    ASSERT_TRUE(backend->register_shortcut(*parse_shortcut("ctrl+shift+3")));
    ASSERT_TRUE(backend->register_shortcut(*parse_shortcut("ctrl+shift+4")));
    // The release ends the loop with 0, while the ten-second timer ends it with 99; the exit code
    // tells which came first. The timer is set from a posted task because its callback runs on the
    // thread that set it, and PostQuitMessage has to reach the loop's own queue.
    host.on_release = [&] { backend->quit(0); };
    const int code = backend->run_loop([&] {
        press_ctrl_shift('4');
        // Nothing came: end the loop so that the assertions below report it.
        backend->post(
            [&] { ::SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) { ::PostQuitMessage(99); }); });
    });
    EXPECT_EQ(code, 0);
    // WM_HOTKEY tells only of the press, so the release has to come from the shell's own watching
    // of the keys. ElementsAre wants exactly these two entries in this order, so a repeated press
    // fails too.
    EXPECT_THAT(host.shortcuts,
                ::testing::ElementsAre(std::pair{std::string("ctrl+shift+4"), ShortcutState::pressed},
                                       std::pair{std::string("ctrl+shift+4"), ShortcutState::released}));
}

TEST_F(WebView2Shell, AShortcutAnotherProgramHoldsIsAnErrorNamingIt) {
    // Another window of the desktop holds the combination.
    const HWND other = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // Windows grants a combination to one registration at a time, even within a process, so a
    // message-only window here can stand for the other program.
    ASSERT_TRUE(::RegisterHotKey(other, 1, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'Q'));
    // The result is kept and checked after the combination is given back, so a failing assertion
    // cannot leave it taken for later tests.
    const auto result = backend->register_shortcut(*parse_shortcut("ctrl+alt+q"));
    ::UnregisterHotKey(other, 1);
    ::DestroyWindow(other);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::os);
    EXPECT_THAT(result.error().message, ::testing::HasSubstr("ctrl+alt+q"));
}

// Passes through uintptr_t so that the integer has a pointer's width before it becomes a handle.
HWND as_hwnd(NativeHandle handle) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)); }

TEST_F(WebView2Shell, AnOverlayWindowIsBuiltFromItsSettings) {
    const WindowSettings overlay{.label = "countdown",
                                 .position = LogicalPosition{140, 90},
                                 .inner_size = {320, 180},
                                 .focus = false,
                                 .decorations = false,
                                 .always_on_top = true,
                                 .skip_taskbar = true};
    // The caller picks the id, here 1, and uses it for later requests; the returned native handle
    // lets the test ask Windows directly.
    auto made = backend->create_window(1, overlay, "http://quorvane.localhost/index.html#/countdown");
    ASSERT_TRUE(made) << made.error().message;
    const HWND hwnd = as_hwnd(*made);
    ASSERT_TRUE(::IsWindow(hwnd));
    pump();

    const auto ex = ::GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    EXPECT_TRUE(ex & WS_EX_TOPMOST);
    EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(::IsWindowVisible(hwnd));
    RECT outer{};
    ::GetWindowRect(hwnd, &outer);
    // GetWindowRect gives physical pixels while the settings are logical. The numbers agree only
    // at a scale of 1.0, which is checked below; at 1.5, a left edge of 140 would be 210.
    EXPECT_EQ(outer.left, 140);
    EXPECT_EQ(outer.top, 90);
    EXPECT_EQ(outer.right - outer.left, 320);  // no frame: the outer size is the inner size
    EXPECT_EQ(outer.bottom - outer.top, 180);

    const auto state = backend->window_state(1);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->visible);
    EXPECT_FALSE(state->minimized);
    EXPECT_EQ(state->position, (LogicalPosition{140, 90}));
    EXPECT_EQ(state->inner_size, (LogicalSize{320, 180}));
    EXPECT_EQ(state->outer_size, (LogicalSize{320, 180}));
    EXPECT_EQ(state->scale_factor, 1.0);
    EXPECT_EQ(state->url, "http://quorvane.localhost/index.html#/countdown");
}

TEST_F(WebView2Shell, RequestsChangeTheWindowAndItsState) {
    const WindowSettings settings{
        .label = "main", .title = "Quorvane", .position = LogicalPosition{50, 60}, .inner_size = {400, 300}};
    const auto main_handle = backend->create_window(2, settings, "http://quorvane.localhost/index.html");
    ASSERT_TRUE(main_handle);
    // Window 3 is a bystander: it starts hidden, and the requests made to window 2 must not show
    // it.
    const HWND hwnd =
        as_hwnd(*backend->create_window(3, WindowSettings{.label = "other", .visible = false}, "about:blank"));
    pump();

    // The dash lies outside ASCII, so the title also tests the way from UTF-8 to the window's
    // UTF-16 and back.
    ASSERT_TRUE(backend->apply(2, request::SetTitle{"Quorvane – Capture"}));
    ASSERT_TRUE(backend->apply(2, request::SetPosition{{210, 160}, std::nullopt}));
    ASSERT_TRUE(backend->apply(2, request::SetSize{{500, 350}}));
    pump();
    auto state = backend->window_state(2);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->title, "Quorvane – Capture");
    EXPECT_EQ(state->position, (LogicalPosition{210, 160}));
    // The requested size is that of the content, so the frame is added around it instead of being
    // cut out of the 500 by 350.
    EXPECT_EQ(state->inner_size, (LogicalSize{500, 350}));
    // The decorated window's rectangle takes in its frame: title bar and borders.
    RECT outer{};
    ::GetWindowRect(as_hwnd(*main_handle), &outer);
    EXPECT_EQ(state->outer_size, (LogicalSize{static_cast<double>(outer.right - outer.left),
                                              static_cast<double>(outer.bottom - outer.top)}));
    EXPECT_GT(state->outer_size.height, state->inner_size.height);
    EXPECT_GT(state->outer_size.width, state->inner_size.width);

    ASSERT_TRUE(backend->apply(2, request::Minimize{}));
    pump();
    EXPECT_TRUE(backend->window_state(2)->minimized);
    ASSERT_TRUE(backend->apply(2, request::Unminimize{}));
    pump();
    EXPECT_FALSE(backend->window_state(2)->minimized);
    ASSERT_TRUE(backend->apply(2, request::Hide{}));
    // Read without pumping: hiding has to show in the state as soon as apply returns.
    EXPECT_FALSE(backend->window_state(2)->visible);
    EXPECT_FALSE(::IsWindowVisible(hwnd));  // made hidden, and stays so

    // Clicks pass through a layered window that is transparent to hit-testing, and stop again.
    const HWND main_hwnd = as_hwnd(*backend->create_window(4, WindowSettings{.label = "border"}, "about:blank"));
    ASSERT_TRUE(backend->apply(4, request::SetIgnoreCursorEvents{true}));
    // Compared with both bits, since a plain truth test would pass with only one of them set.
    EXPECT_EQ(::GetWindowLongPtrW(main_hwnd, GWL_EXSTYLE) & (WS_EX_TRANSPARENT | WS_EX_LAYERED),
              WS_EX_TRANSPARENT | WS_EX_LAYERED);
    ASSERT_TRUE(backend->apply(4, request::SetIgnoreCursorEvents{false}));
    // Only the transparent bit has to go; the layered style may stay, as it does not let clicks
    // through by itself.
    EXPECT_EQ(::GetWindowLongPtrW(main_hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT, 0);
    backend->destroy_window(4);
    // No pump comes before this check, so destroy_window has to finish before it returns.
    EXPECT_FALSE(::IsWindow(main_hwnd));

    // Id 9 was never created, so both the request and the query have to fail with an error.
    EXPECT_FALSE(backend->apply(9, request::Show{}));  // no such window
    EXPECT_EQ(backend->window_state(9).error().kind, ErrorKind::not_found);
}

TEST_F(WebView2Shell, TheCloseButtonAsksTheProgramAndLeavesTheWindowOpen) {
    auto made = backend->create_window(5, WindowSettings{.label = "main"}, "http://quorvane.localhost/index.html");
    ASSERT_TRUE(made);
    const HWND hwnd = as_hwnd(*made);
    const int code = backend->run_loop([&] {
        ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
        // WM_CLOSE is queued before this task, and the nested post sends the quit through the task
        // queue a second time, which gives the loop time to handle the close first.
        backend->post([&] { backend->post([&] { backend->quit(0); }); });
    });
    EXPECT_EQ(code, 0);
    // Other events of the window may be recorded as well, so only close requests for id 5 are
    // counted.
    const auto closes = std::count_if(host.events.begin(), host.events.end(), [](const auto& e) {
        return e.first == 5 && std::holds_alternative<CloseRequested>(e.second);
    });
    EXPECT_EQ(closes, 1);
    // The default handling of WM_CLOSE destroys the window, so finding it open shows that the
    // shell answered the message itself.
    EXPECT_TRUE(::IsWindow(hwnd));  // the shared part destroys it, unless the handler keeps it
    backend->destroy_window(5);
    EXPECT_FALSE(::IsWindow(hwnd));
}

}  // namespace
}  // namespace quorvane::shell::webview2
