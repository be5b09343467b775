// The Windows backends of os/ against the system (Wine here): the Credential Manager, monitors and
// the display configuration, top-level windows, GDI capture and the low-level input hooks.
#include <windows.h>

#include <wincred.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/wait.h"
#include "os/credential_store.h"
#include "os/display_affinity.h"
#include "os/display_config.h"
#include "os/input_hook.h"
#include "os/screen_capture.h"
#include "os/win32/win32_facilities.h"
#include "os/window_list.h"
#include "support/text.h"

namespace quorvane::os {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A window of another process (this executable with --show-window), closed with the object.
class HelperWindow {
  public:
    // The constructor starts the helper and blocks until its window is found. It can't use the
    // fatal ASSERT macros, which return from the function with a value, so a failed launch or a
    // window that never appears is recorded and leaves hwnd() null. Each test asserts hwnd()
    // before it goes on.
    HelperWindow(const std::string& title, int x, int y, int width, int height, const std::string& rgb) {
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        // Path and title are quoted because either may hold spaces. Title and colour are widened
        // one byte at a time, which is right for ASCII only.
        std::wstring command = L"\"" + std::wstring(self) + L"\" --show-window \"" +
                               std::wstring(title.begin(), title.end()) + L"\" " + std::to_wstring(x) + L" " +
                               std::to_wstring(y) + L" " + std::to_wstring(width) + L" " + std::to_wstring(height) +
                               L" " + std::wstring(rgb.begin(), rgb.end());
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        // CreateProcessW may write into the command line, so it gets the string's own mutable
        // buffer rather than a constant.
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process_)) {
            ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
            return;
        }
        const std::wstring wide_title(title.begin(), title.end());
        // Until the helper shows its window (bounded: a helper that never shows it fails the test).
        for (int i = 0; i < 500 && !hwnd_; ++i) {
            // The window is looked up by class and title, so the title has to tell it from other
            // helper windows. The wait on the process doubles as the pause between tries: 500
            // tries of 20 ms give about 10 seconds. If the helper has already exited, the wait
            // returns at once and the loop runs out quickly.
            hwnd_ = ::FindWindowW(L"QuorvaneTestWindow", wide_title.c_str());
            if (!hwnd_) ::WaitForSingleObject(process_.hProcess, 20);
        }
        EXPECT_NE(hwnd_, nullptr) << "the helper window did not appear";
    }
    // TerminateProcess only starts the termination, so the wait, at most 5 seconds, gives the
    // window time to vanish before the next test looks at the screen. Both handles from
    // CreateProcessW are owned here.
    ~HelperWindow() {
        if (process_.hProcess) {
            ::TerminateProcess(process_.hProcess, 0);
            ::WaitForSingleObject(process_.hProcess, 5000);
            ::CloseHandle(process_.hProcess);
            ::CloseHandle(process_.hThread);
        }
    }
    HWND hwnd() const { return hwnd_; }
    WindowHandle handle() const { return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(hwnd_)); }
    std::uint32_t pid() const { return process_.dwProcessId; }

  private:
    // Zeroed, so that a null hProcess tells the destructor that no process was started.
    PROCESS_INFORMATION process_{};
    HWND hwnd_ = nullptr;
};

// Cuts a fixed-size, NUL-padded name at its first NUL. Without a NUL, find gives npos and substr
// keeps the whole array.
std::string text_of(std::u16string_view padded) {
    return support::text::utf16_to_utf8(padded.substr(0, padded.find(u'\0')));
}

TEST(Credentials, RoundTripReplaceDeleteAndTheSecretLimit) {
    auto store = win32::make_credential_store();
    // An entry left by an interrupted run would break the first check, so it is deleted up front.
    // That deletion may fail because nothing is there, hence the ignored result.
    const std::string service = "com.quorvane.desktop.test";
    (void)store->delete_credential(service, "session");

    auto missing = store->get_password(service, "session");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, OsError::Kind::gone) << missing.error().message;

    // The secret mixes character widths: the accented letter is two UTF-8 bytes but one UTF-16
    // unit, the emoji four bytes but two units. The text is thus 27 bytes in UTF-8 and 24 units,
    // or 48 bytes, in UTF-16.
    const std::string text = "{\"refresh_token\":\"r\xC3\xA9\xF0\x9F\x98\x80\"}";
    ASSERT_TRUE(store->set_password(service, "session", text).has_value());
    EXPECT_EQ(store->get_password(service, "session").value_or(""), text);

    // The generic credential as other programs see it: target "<user>.<service>", user name, UTF-16 secret.
    PCREDENTIALW raw = nullptr;
    ASSERT_TRUE(::CredReadW(L"session.com.quorvane.desktop.test", CRED_TYPE_GENERIC, 0, &raw));
    EXPECT_STREQ(raw->UserName, L"session");
    EXPECT_EQ(raw->CredentialBlobSize, secret_size(text));
    // CredentialBlobSize counts bytes, so half of it is the number of UTF-16 units. Equality over
    // that full length also shows that no terminator is stored.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(raw->CredentialBlob), raw->CredentialBlobSize / 2),
              support::text::utf8_to_utf16(text));
    ::CredFree(raw);

    // 1280 UTF-16 units fit; one more does not, and the stored entry stays as it was.
    const std::string largest(1280, 'x');
    ASSERT_TRUE(store->set_password(service, "session", largest).has_value());
    EXPECT_EQ(store->get_password(service, "session").value_or(""), largest);
    // The added letter is two UTF-8 bytes but a single UTF-16 unit, so this secret is 1281 units,
    // exactly one over the limit.
    auto too_long = store->set_password(service, "session", largest + "\xC3\xA9");
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().kind, OsError::Kind::too_large);
    EXPECT_EQ(store->get_password(service, "session").value_or(""), largest);

    ASSERT_TRUE(store->delete_credential(service, "session").has_value());
    auto deleted_twice = store->delete_credential(service, "session");
    ASSERT_FALSE(deleted_twice.has_value());
    EXPECT_EQ(deleted_twice.error().kind, OsError::Kind::gone);
}

TEST(Monitors, InformationDpiAndDisplayConfigurationNames) {
    auto capture = win32::make_screen_capture();
    auto config = win32::make_display_config();
    // The handles come from the capture backend and are passed to the display configuration below,
    // so both have to mean the same monitor by the same value.
    auto monitors = capture->monitors();
    ASSERT_TRUE(monitors.has_value()) << monitors.error().message;
    ASSERT_FALSE(monitors->empty());

    int primaries = 0;
    std::vector<std::string> devices;
    for (const MonitorHandle monitor : *monitors) {
        auto info = config->monitor_information(monitor);
        ASSERT_TRUE(info.has_value()) << info.error().message;
        if (info->flags & monitor_flag_primary) ++primaries;
        // Kept for the check of the active paths after the loop, which looks up each path's source
        // among these names.
        devices.push_back(text_of(std::u16string_view(info->device.data(), info->device.size())));
        EXPECT_THAT(devices.back(), StartsWith("\\\\.\\DISPLAY"));
        // The fallbacks turn a failed call into a mismatch: -1 is not the left edge of a monitor
        // at the origin, and 0 is no monitor's width.
        EXPECT_EQ(capture->monitor_x(monitor).value_or(-1), info->monitor.left);
        EXPECT_EQ(capture->monitor_width(monitor).value_or(0),
                  static_cast<std::uint32_t>(info->monitor.right - info->monitor.left));
        auto dpi = config->effective_dpi(monitor);
        ASSERT_TRUE(dpi.has_value()) << dpi.error().message;
        EXPECT_GE(dpi->x, 96u);
        // 96 DPI is a scale of 1.0, so 144 DPI, for example, has to give 1.5.
        EXPECT_FLOAT_EQ(capture->monitor_scale_factor(monitor).value_or(0.0f), static_cast<float>(dpi->x) / 96.0f);
        auto name = capture->monitor_name(monitor);
        ASSERT_TRUE(name.has_value());
        EXPECT_FALSE(name->empty());
    }
    EXPECT_EQ(primaries, 1);
    // The virtual screen of this test display: one 1920x1080 monitor at the origin.
    auto primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    EXPECT_EQ(capture->monitor_height(reinterpret_cast<std::uintptr_t>(primary)).value_or(0), 1080u);

    // Every active path's source is one of the monitors' devices, and its target has a name.
    auto paths = config->active_paths();
    ASSERT_TRUE(paths.has_value()) << paths.error().message;
    ASSERT_FALSE(paths->empty());
    for (const auto& path : *paths) {
        auto source = config->source_device_name(path);
        ASSERT_TRUE(source.has_value()) << source.error().message;
        EXPECT_THAT(devices, Contains(text_of(std::u16string_view(source->data(), source->size()))));
        auto friendly = config->target_friendly_name(path);
        ASSERT_TRUE(friendly.has_value()) << friendly.error().message;
    }

    // A path that names no adapter fails with the system's code.
    auto bogus = config->source_device_name(DisplayPath{0, 99, 99});
    ASSERT_FALSE(bogus.has_value());
    EXPECT_NE(bogus.error().code, 0u);
}

TEST(Windows, OtherProcessesWindowsWithTitlesZOrderAndMinimizedState) {
    HelperWindow helper("Quorvane helper", 40, 60, 300, 200, "2040c0");
    ASSERT_NE(helper.hwnd(), nullptr);
    // The accented title is set only now: the constructor widens the title byte by byte, so two
    // UTF-8 bytes would not become one letter, and its search by title would be affected too.
    ASSERT_TRUE(::SetWindowTextW(helper.hwnd(), L"Quorvane helper \u00e9"));
    auto capture = win32::make_screen_capture();
    auto list = win32::make_window_list();
    auto config = win32::make_display_config();

    auto windows = capture->windows();
    ASSERT_TRUE(windows.has_value()) << windows.error().message;
    EXPECT_THAT(*windows, Contains(helper.handle()));
    EXPECT_EQ(capture->window_title(helper.handle()).value_or(""), "Quorvane helper \xC3\xA9");
    // The helper runs this same executable, so the expected name is the test program's own,
    // without the extension.
    EXPECT_EQ(capture->window_app_name(helper.handle()).value_or(""), "windows_tests");

    auto order = list->z_order();
    ASSERT_TRUE(order.has_value());
    EXPECT_THAT(*order, Contains(helper.handle()));
    EXPECT_EQ(list->process_id(helper.handle()), helper.pid());
    // Its frame as the selector and a window capture read it (Wine composes nothing: the window's
    // rectangle; a popup has no invisible borders under composition either).
    const auto frame_now = config->extended_frame_bounds(helper.handle());
    ASSERT_TRUE(frame_now.has_value()) << frame_now.error().message;
    RECT window_rect{};
    ASSERT_TRUE(::GetWindowRect(helper.hwnd(), &window_rect));
    EXPECT_EQ(frame_now->left, window_rect.left);
    EXPECT_EQ(frame_now->top, window_rect.top);
    EXPECT_EQ(frame_now->right, window_rect.right);
    EXPECT_EQ(frame_now->bottom, window_rect.bottom);
    EXPECT_EQ(window_rect.right - window_rect.left, 300);
    EXPECT_NE(list->current_process_id(), helper.pid());
    EXPECT_FALSE(list->is_minimized(helper.handle()));
    ::ShowWindow(helper.hwnd(), SW_MINIMIZE);
    // ShowWindow, unlike ShowWindowAsync, does not return before the owning thread has handled the
    // change, so the state can be read without polling.
    EXPECT_TRUE(list->is_minimized(helper.handle()));
    ::ShowWindow(helper.hwnd(), SW_RESTORE);
    EXPECT_FALSE(list->is_minimized(helper.handle()));

    // A window that does not exist: no process, and the frame bounds fail with a code.
    EXPECT_EQ(list->process_id(0x7FFF'FFF0), 0u);
    auto frame = config->extended_frame_bounds(0x7FFF'FFF0);
    EXPECT_FALSE(frame.has_value());
}

TEST(Affinity, DisplayAffinityAndExtendedStyleOfAWindow) {
    HelperWindow helper("Quorvane affinity", 10, 10, 50, 50, "000000");
    ASSERT_NE(helper.hwnd(), nullptr);
    auto affinity = win32::make_display_affinity();
    // The helper is a topmost window: its extended style says so.
    EXPECT_NE(affinity->extended_style(helper.handle()).value_or(0) & WS_EX_TOPMOST, 0u);
    const auto missing = affinity->extended_style(0x7FFF'FFF0);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, OsError::Kind::gone) << missing.error().message;
    // The program's own window: its exclusion is set, or the failure names the call.
    HWND own = ::CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"own", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                 nullptr);
    ASSERT_NE(own, nullptr);
    const auto handle = static_cast<NativeWindow>(reinterpret_cast<std::uintptr_t>(own));
    EXPECT_NE(affinity->extended_style(handle).value_or(0) & WS_EX_TOOLWINDOW, 0u);
    // The fallback is the very bit that must be absent, so a failed read fails this check. With a
    // fallback of 0 it would pass unnoticed.
    EXPECT_EQ(affinity->extended_style(handle).value_or(WS_EX_TOPMOST) & WS_EX_TOPMOST, 0u);
    // The affinity keeps the whole window out: no interior to cut.
    const auto cut = affinity->exclude_interior(handle, 20);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().kind, OsError::Kind::unsupported);
    if (auto set = affinity->set_display_affinity(handle, affinity_exclude_from_capture); !set) {
        EXPECT_THAT(set.error().message, HasSubstr("SetWindowDisplayAffinity"));
    }
    ::DestroyWindow(own);
}

TEST(Capture, GdiCaptureReadsAKnownWindowAsRgba) {
    HelperWindow helper("Quorvane capture target", 100, 120, 200, 150, "d02040");
    ASSERT_NE(helper.hwnd(), nullptr);
    ::RedrawWindow(helper.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    auto capture = win32::make_screen_capture();
    const auto monitor = static_cast<MonitorHandle>(
        reinterpret_cast<std::uintptr_t>(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)));

    // Until the helper has painted (bounded), then the colour exactly.
    std::expected<RgbaImage, OsError> area = std::unexpected(OsError{});
    (void)test::eventually(
        [&] {
            // The helper covers x 100 to 299 and y 120 to 269, so this 20 by 10 area lies wholly
            // inside it. Each try overwrites area, and the last result, an error included, is what
            // the assertions below examine. The red byte of the first pixel is enough to end the
            // wait.
            area = capture->capture_area(monitor, 110, 130, 20, 10);
            return area && area->pixels()[0] == 0xD0;
        },
        std::chrono::seconds(4), std::chrono::milliseconds(20));
    ASSERT_TRUE(area.has_value()) << area.error().message;
    ASSERT_EQ(area->width(), 20u);
    ASSERT_EQ(area->height(), 10u);
    for (std::uint32_t y = 0; y < area->height(); ++y) {
        const std::uint8_t* row = area->row(y);
        for (std::uint32_t x = 0; x < area->width(); ++x) {
            // Four bytes per pixel in the order red, green, blue, alpha. GDI's own blue-first
            // order would put 0x40 here instead of 0xD0.
            ASSERT_EQ(row[4 * x], 0xD0) << x << "," << y;
            ASSERT_EQ(row[4 * x + 1], 0x20);
            ASSERT_EQ(row[4 * x + 2], 0x40);
            ASSERT_EQ(row[4 * x + 3], 0xFF);
        }
    }
    // The whole monitor: the window's edge lies where it was placed.
    auto whole = capture->capture_monitor(monitor);
    ASSERT_TRUE(whole.has_value()) << whole.error().message;
    EXPECT_EQ(whole->width(), 1920u);
    EXPECT_EQ(whole->height(), 1080u);
    const auto is_window_colour = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* pixel = whole->row(y) + 4 * x;
        return pixel[0] == 0xD0 && pixel[1] == 0x20 && pixel[2] == 0x40;
    };
    // The corner pixel belongs to the window while its neighbours above and to the left do not,
    // which catches an image shifted by a single pixel.
    EXPECT_TRUE(is_window_colour(100, 120));
    EXPECT_FALSE(is_window_colour(100, 119));
    EXPECT_FALSE(is_window_colour(99, 120));

    // An area outside the monitor is refused.
    EXPECT_FALSE(capture->capture_area(monitor, 1900, 0, 40, 10).has_value());
}

TEST(Hooks, LowLevelHooksSeeInjectedMovesClicksAndKeys) {
    std::mutex mutex;
    std::vector<InputEvent> events;
    std::atomic<DWORD> thread_id{0};
    std::atomic<bool> installed{false};
    // Windows calls a low-level hook on the thread that installed it, and only while that thread
    // handles messages. Installing and waiting therefore happen on this one thread, and the test's
    // own thread is left free to inject input.
    std::thread listener([&] {
        auto hook = win32::make_input_hook();
        auto record = [&](const InputEvent& event) {
            // The listener adds events while the test's thread reads them, so both sides take the
            // mutex.
            std::lock_guard lock(mutex);
            events.push_back(event);
        };
        // The queue has to exist before thread_id is stored, because PostThreadMessageW fails for
        // a thread without one.
        MSG message;
        ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread its queue
        const bool ok = hook->install_keyboard_hook(record).has_value() && hook->install_mouse_hook(record).has_value();
        thread_id = ::GetCurrentThreadId();
        installed = ok;
        // Blocks until the WM_QUIT posted at the end of the test, without which the join would not
        // return.
        hook->wait_for_messages();
    });
    while (thread_id == 0) std::this_thread::yield();
    ASSERT_TRUE(installed.load());

    INPUT inputs[4]{};
    inputs[0].type = INPUT_MOUSE;
    // Absolute moves use a scale of 0 to 65535 across the screen. For x = 500 this gives 17075,
    // which maps back to about 499.99. The integer division is why the position is compared with a
    // tolerance of one pixel.
    inputs[0].mi.dx = 500 * 65535 / 1919;
    inputs[0].mi.dy = 400 * 65535 / 1079;
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs[1].type = INPUT_MOUSE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[2].type = INPUT_MOUSE;
    inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    inputs[3].type = INPUT_KEYBOARD;
    inputs[3].ki.wVk = 'A';
    // One call inserts the four events in sequence with no other input between them, so the checks
    // below can rely on their positions.
    ASSERT_EQ(::SendInput(4, inputs, sizeof(INPUT)), 4u);

    // Until the hooks have seen all four (bounded).
    (void)test::eventually([&] {
        // The lock is held for one look at a time, so that the hook can add events between polls.
        std::lock_guard lock(mutex);
        return events.size() >= 4;
    });
    ::PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
    listener.join();

    std::lock_guard lock(mutex);
    ASSERT_GE(events.size(), 4u);
    // get_if gives null for another kind of event, so these checks confirm the order of arrival as
    // well as the contents.
    const auto* move = std::get_if<MouseMove>(&events[0].kind);
    ASSERT_NE(move, nullptr);
    EXPECT_NEAR(move->x, 500.0, 1.0);
    EXPECT_NEAR(move->y, 400.0, 1.0);
    const auto* press = std::get_if<ButtonPress>(&events[1].kind);
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->button, MouseButton::left);
    EXPECT_NE(std::get_if<ButtonRelease>(&events[2].kind), nullptr);
    EXPECT_NE(std::get_if<KeyPress>(&events[3].kind), nullptr);
    EXPECT_EQ(events[3].key_name.value_or(""), "A");
}

}  // namespace
}  // namespace quorvane::os
