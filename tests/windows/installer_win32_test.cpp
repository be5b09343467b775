// The installer as a user or the updater runs it: a silent install for the current user puts the
// program, its WebView2 loader and an uninstaller into the folder, registers the quorvane URL
// scheme and the uninstall entry; the uninstaller takes all of it away again, but not while the
// program still runs.
#include <windows.h>

#include <shlobj.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "kit/temp_dir.h"
#include "message_box.h"
#include "shell/webview2/webview2_runtime.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

fs::path beside_tests(const wchar_t* name) {
    std::array<wchar_t, MAX_PATH> self{};
    ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    return fs::path(self.data()).parent_path() / name;
}

// Runs `command` and answers its exit code; none when it did not end within a minute.
std::optional<DWORD> run(const fs::path& program, std::wstring command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info)) {
        return std::nullopt;
    }
    const bool ended = ::WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0;
    DWORD code = 0;
    if (ended)
        ::GetExitCodeProcess(info.hProcess, &code);
    else
        ::TerminateProcess(info.hProcess, 1);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    if (!ended) return std::nullopt;
    return code;
}

std::optional<std::wstring> user_value(const wchar_t* key, const wchar_t* name) {
    std::array<wchar_t, 1024> buffer{};
    DWORD size = sizeof buffer;
    if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(buffer.data());
}

constexpr wchar_t scheme_command[] = L"Software\\Classes\\quorvane\\shell\\open\\command";
constexpr wchar_t uninstall_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.quorvane.desktop";

TEST(Installer, InstallsForTheUserRegistersTheSchemeAndUninstallsCleanly) {
    const fs::path setup = beside_tests(L"quorvane-desktop-setup.exe");
    ASSERT_TRUE(fs::exists(setup)) << setup.string();
    // The installer makes the program's folder itself.
    const quorvane::test::TempDir parent;
    const fs::path folder = parent.path() / L"program";
    std::error_code ignored;

    // /D must come last and unquoted.
    const auto installed = run(setup, L"\"" + setup.wstring() + L"\" /S /D=" + folder.wstring());
    ASSERT_EQ(installed, std::optional<DWORD>(0));
    const fs::path program = folder / L"quorvane-desktop.exe";
    EXPECT_TRUE(fs::exists(program));
    EXPECT_TRUE(fs::exists(folder / L"WebView2Loader.dll"));
    EXPECT_TRUE(fs::exists(folder / L"uninstall.exe"));
    EXPECT_EQ(fs::file_size(program), fs::file_size(beside_tests(L"quorvane-desktop.exe")));
    // Only the program, the SDK's loader and the uninstaller: none of the tests' stand-ins.
    std::vector<std::wstring> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename().wstring());
    EXPECT_THAT(files,
                ::testing::UnorderedElementsAre(L"quorvane-desktop.exe", L"WebView2Loader.dll", L"uninstall.exe"));
    const std::string loader = quorvane::test::read_file(folder / L"WebView2Loader.dll");
    EXPECT_TRUE(loader == quorvane::test::read_file(beside_tests(L"WebView2Loader.dll"))) << "the SDK's loader";
    EXPECT_FALSE(loader == quorvane::test::read_file(beside_tests(L"stand-ins") / L"WebView2Loader.dll"));
    EXPECT_EQ(user_value(scheme_command, nullptr), L"\"" + program.wstring() + L"\" \"%1\"");
    EXPECT_EQ(user_value(L"Software\\Classes\\quorvane", L"URL Protocol"), std::wstring());
    EXPECT_EQ(user_value(uninstall_key, L"DisplayName"), L"Quorvane Desktop");
    EXPECT_EQ(user_value(uninstall_key, L"InstallLocation"), folder.wstring());

    // _?= keeps the uninstaller in the folder, so that waiting for it waits for the uninstall.
    const fs::path uninstaller = folder / L"uninstall.exe";
    const auto removed = run(uninstaller, L"\"" + uninstaller.wstring() + L"\" /S _?=" + folder.wstring());
    ASSERT_EQ(removed, std::optional<DWORD>(0));
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(folder / L"WebView2Loader.dll"));
    EXPECT_FALSE(user_value(scheme_command, nullptr).has_value());
    EXPECT_FALSE(user_value(uninstall_key, L"DisplayName").has_value());
    // With _?= the uninstaller cannot delete itself; the folder holds nothing else.
    fs::remove(uninstaller, ignored);
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
    fs::remove_all(folder, ignored);
}

// The Start menu's shortcut that the installer makes.
fs::path start_menu_shortcut() {
    PWSTR programs = nullptr;
    fs::path folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &programs))) folder = programs;
    ::CoTaskMemFree(programs);
    return folder / L"Quorvane Desktop.lnk";
}

// A user uninstalls while the program is open (here it shows its box about the missing WebView2
// Runtime, which Wine lacks): its file cannot go, so nothing else may go either. Otherwise the
// program would stay on the disk with no entry left to uninstall it by.
TEST(Installer, AnUninstallWhileTheProgramRunsRemovesNothingUntilTheProgramHasEnded) {
    using namespace std::chrono_literals;
    if (quorvane::shell::webview2::installed_webview2_version()) GTEST_SKIP() << "a WebView2 Runtime is installed here";
    const fs::path setup = beside_tests(L"quorvane-desktop-setup.exe");
    ASSERT_TRUE(fs::exists(setup)) << setup.string();
    const quorvane::test::TempDir parent;
    const fs::path folder = parent.path() / L"program";
    ASSERT_EQ(run(setup, L"\"" + setup.wstring() + L"\" /S /D=" + folder.wstring()), std::optional<DWORD>(0));
    const fs::path program = folder / L"quorvane-desktop.exe";
    const fs::path uninstaller = folder / L"uninstall.exe";
    EXPECT_TRUE(fs::exists(start_menu_shortcut()));

    // Ended however the test ends: left running, it would hold its files for the tests after it.
    struct Running {
        PROCESS_INFORMATION info{};
        ~Running() {
            if (info.hProcess == nullptr) return;
            ::TerminateProcess(info.hProcess, 1);
            ::WaitForSingleObject(info.hProcess, 10000);
            ::CloseHandle(info.hThread);
            ::CloseHandle(info.hProcess);
        }
    } running;
    std::wstring command = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &running.info));
    const auto box = quorvane::test::wait_for_message_box(running.info.hProcess, running.info.dwProcessId, 30s);
    ASSERT_TRUE(box) << "the installed program is not running";

    const std::wstring uninstall = L"\"" + uninstaller.wstring() + L"\" /S _?=" + folder.wstring();
    const auto refused = run(uninstaller, uninstall);
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(*refused, 0u) << "a silent uninstall that could not finish says so";
    for (const fs::path& file : {program, folder / L"WebView2Loader.dll", uninstaller})
        EXPECT_TRUE(fs::exists(file)) << file.string();
    EXPECT_EQ(user_value(scheme_command, nullptr), L"\"" + program.wstring() + L"\" \"%1\"");
    EXPECT_EQ(user_value(uninstall_key, L"DisplayName"), L"Quorvane Desktop");
    EXPECT_TRUE(fs::exists(start_menu_shortcut()));

    // Once the program has ended the same uninstall takes everything away.
    quorvane::test::press_ok(*box);
    ASSERT_EQ(::WaitForSingleObject(running.info.hProcess, 30000), WAIT_OBJECT_0) << "the program did not end";
    EXPECT_EQ(run(uninstaller, uninstall), std::optional<DWORD>(0));
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(folder / L"WebView2Loader.dll"));
    EXPECT_FALSE(user_value(scheme_command, nullptr).has_value());
    EXPECT_FALSE(user_value(uninstall_key, L"DisplayName").has_value());
    EXPECT_FALSE(fs::exists(start_menu_shortcut()));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
