// The Windows program started as a user starts it, on a system without the WebView2 Runtime
// (Wine has none): it shows the message box that says so and ends with the missing-runtime code.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "shell/webview2/webview2_runtime.h"
#include "support/text.h"

namespace quorvane::shell::webview2 {
namespace {

std::filesystem::path program_path() {
    std::array<wchar_t, MAX_PATH> self{};
    ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    return std::filesystem::path(self.data()).parent_path() / L"quorvane-desktop.exe";
}

struct Found {
    DWORD process = 0;
    HWND box = nullptr;
};

// The top-level window of `process` titled as the missing-runtime box is.
HWND find_box(DWORD process) {
    Found found{process, nullptr};
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* f = reinterpret_cast<Found*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            std::array<wchar_t, 128> title{};
            ::GetWindowTextW(hwnd, title.data(), static_cast<int>(title.size()));
            if (owner == f->process && std::wstring(title.data()) == L"Quorvane cannot start") {
                f->box = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.box;
}

// The message text of a message box: its static control.
std::string box_text(HWND box) {
    std::string text;
    ::EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            std::array<wchar_t, 16> cls{};
            ::GetClassNameW(child, cls.data(), static_cast<int>(cls.size()));
            if (std::wstring(cls.data()) != L"Static") return TRUE;
            std::array<wchar_t, 2048> buffer{};
            const int n = ::GetWindowTextW(child, buffer.data(), static_cast<int>(buffer.size()));
            if (n > 0) {
                *reinterpret_cast<std::string*>(data) += support::text::utf16_to_utf8(
                    std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), static_cast<std::size_t>(n)));
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

TEST(Program, WithoutTheWebView2RuntimeItSaysSoInAMessageBoxAndExitsWithItsCode) {
    if (installed_webview2_version()) GTEST_SKIP() << "a WebView2 Runtime is installed here";
    const auto program = program_path();
    ASSERT_TRUE(std::filesystem::exists(program)) << program.string();

    std::wstring command = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &info));

    HWND box = nullptr;
    for (int i = 0; i < 600 && box == nullptr; ++i) {
        if (::WaitForSingleObject(info.hProcess, 50) == WAIT_OBJECT_0) break;
        box = find_box(info.dwProcessId);
    }
    std::string text;
    if (box != nullptr) {
        text = box_text(box);
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);  // the user reads it and presses OK
    }
    const bool ended = ::WaitForSingleObject(info.hProcess, 30000) == WAIT_OBJECT_0;
    if (!ended) ::TerminateProcess(info.hProcess, 1);
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);

    ASSERT_NE(box, nullptr) << "no message box appeared";
    EXPECT_THAT(text, ::testing::HasSubstr("Microsoft Edge WebView2 Runtime, which is not installed"));
    ASSERT_TRUE(ended);
    EXPECT_EQ(code, static_cast<DWORD>(missing_runtime_exit_code));
}

}  // namespace
}  // namespace quorvane::shell::webview2
