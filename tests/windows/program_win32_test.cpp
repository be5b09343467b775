// The Windows program started as a user starts it, on a system without the WebView2 Runtime
// (Wine has none): it shows the message box that says so and ends with the missing-runtime code.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "message_box.h"
#include "shell/webview2/webview2_runtime.h"

namespace quorvane::shell::webview2 {
namespace {

using namespace std::chrono_literals;

std::filesystem::path program_path() {
    std::array<wchar_t, MAX_PATH> self{};
    ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    return std::filesystem::path(self.data()).parent_path() / L"quorvane-desktop.exe";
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

    const auto box = test::wait_for_message_box(info.hProcess, info.dwProcessId, 30s);
    if (box) test::press_ok(*box);  // the user reads it and presses OK
    const bool ended = ::WaitForSingleObject(info.hProcess, 30000) == WAIT_OBJECT_0;
    if (!ended) ::TerminateProcess(info.hProcess, 1);
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);

    ASSERT_TRUE(box) << "no message box appeared";
    EXPECT_EQ(box->title, "Quorvane Desktop");
    EXPECT_THAT(box->text, ::testing::HasSubstr("Microsoft Edge WebView2 Runtime, which is not installed"));
    EXPECT_THAT(box->text, ::testing::HasSubstr("Details: GetAvailableCoreWebView2BrowserVersionString"));
    ASSERT_TRUE(ended);
    EXPECT_EQ(code, static_cast<DWORD>(missing_runtime_exit_code));
}

}  // namespace
}  // namespace quorvane::shell::webview2
