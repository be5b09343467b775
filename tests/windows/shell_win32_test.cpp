// The Windows halves of the shell's services: single instance with the hand-over of a later
// start, the update installer's run, and the URL scheme of the current user.
#include <windows.h>

#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "instance_stand_in.h"
#include "kit/temp_dir.h"
#include "kit/wait.h"
#include "shell/native.h"
#include "shell/win32/update_install_win32.h"
#include "shell/win32/url_scheme_win32.h"

namespace quorvane::shell {
namespace {

using test::open_pipe;
using test::StandInInstance;

using ::testing::HasSubstr;

std::wstring self_path() {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::wstring(self, length);
}

// Runs this executable with `arguments` and answers its exit code (bounded wait).
DWORD run_self(const std::wstring& arguments) {
    // The path is quoted because it may hold spaces. `arguments` follows as it is, so a caller
    // escapes its own quotes: `"[\"x\"]"` reaches the new process as the one argument `["x"]`.
    std::wstring command = L"\"" + self_path() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line it is given, so it gets the string's own
    // buffer through data() and not a constant.
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
        // 999 stands for a process that did not start and 998 for one that did not end within 60
        // seconds. Both differ from the codes 3 and 4 that the tests expect, so neither can pass
        // for a result.
        return 999;
    }
    DWORD code = 998;
    if (::WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0) ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return code;
}

// Follows one identifier through its life: claimed here, asked for by a second process, then
// released. The second process exits with 3 when its argument went to the holder and with 4 when
// it became the instance itself.
TEST(SingleInstance, LaterStartsHandTheirLinkOverAndEnd) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> messages;
    // The callback takes the mutex because the test's own thread reads `messages` while the guard
    // is still live and may deliver.
    auto guard = native::claim_single_instance("com.quorvane.desktop.test", "unused", [&](std::string message) {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(message));
        arrived.notify_all();
    });
    ASSERT_TRUE(guard.has_value()) << guard.error().message;
    // A claim has three outcomes: an error, a null guard for a start that handed over, and a
    // non-null guard for the instance itself. This one has to be the instance.
    ASSERT_NE(*guard, nullptr);

    EXPECT_EQ(run_self(L"--claim-instance com.quorvane.desktop.test \"[\\\"quorvane://auth?code=1\\\"]\""), 3u);
    {
        std::unique_lock lock(mutex);
        // The other process may have ended before the callback has run here, so the message is
        // waited for. The predicate also covers a message that came before the wait began.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !messages.empty(); }));
        EXPECT_EQ(messages[0], "[\"quorvane://auth?code=1\"]");
    }

    // Another identifier is another instance.
    EXPECT_EQ(run_self(L"--claim-instance com.quorvane.other.test x"), 4u);

    // Once released, the next start is the instance itself.
    (*guard)->release();
    EXPECT_EQ(run_self(L"--claim-instance com.quorvane.desktop.test x"), 4u);
}

// Connections that never send their line (or only part of it) hold nothing up: a later start's
// hand-over is served beside them.
TEST(SingleInstance, IdleConnectionsDoNotHoldUpALaterStart) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> messages;
    auto guard = native::claim_single_instance("com.quorvane.idle.test", "unused", [&](std::string message) {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(message));
        arrived.notify_all();
    });
    ASSERT_TRUE(guard.has_value()) << guard.error().message;
    ASSERT_NE(*guard, nullptr);
    std::vector<HANDLE> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(open_pipe(L"com.quorvane.idle.test"));
        ASSERT_NE(idle.back(), INVALID_HANDLE_VALUE) << ::GetLastError();
    }
    DWORD written = 0;
    ::WriteFile(idle.back(), "[\"quorvane://au", 15, &written, nullptr);

    EXPECT_EQ(run_self(L"--claim-instance com.quorvane.idle.test \"[\\\"quorvane://auth?state=abc\\\"]\""), 3u);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !messages.empty(); }));
        // Comparing the whole list also shows that the unfinished line was not delivered as a
        // message or mixed into the later start's one.
        EXPECT_EQ(messages, (std::vector<std::string>{"[\"quorvane://auth?state=abc\"]"}));
    }
    // Closed after the hand-over has been checked; closing them earlier would leave nothing for
    // the later start to be served beside.
    for (HANDLE handle : idle) ::CloseHandle(handle);
    (*guard)->release();
}

TEST(SingleInstance, ALaterStartTriesOnceMoreWhenItsFirstTryGetsNoAnswer) {
    {
        StandInInstance instance(L"com.quorvane.retry.test", 1);
        auto later = native::claim_single_instance("com.quorvane.retry.test", "hello", nullptr);
        ASSERT_TRUE(later.has_value()) << later.error().message;
        // Null without an error means that this start handed over. The same line has then arrived
        // twice, once for each try.
        EXPECT_EQ(*later, nullptr);
        EXPECT_EQ(instance.lines(), (std::vector<std::string>{"hello", "hello"}));
    }
    {
        StandInInstance instance(L"com.quorvane.retry2.test", 2);
        auto later = native::claim_single_instance("com.quorvane.retry2.test", "hello", nullptr);
        ASSERT_FALSE(later.has_value());
        EXPECT_THAT(later.error().message,
                    ::testing::StartsWith("com.quorvane.retry2.test is already running, but it did not take this "
                                          "start's hand-over, tried twice ("));
        // Lets the stand-in's last wait for a connection end.
        HANDLE last = open_pipe(L"com.quorvane.retry2.test");
        DWORD written = 0;
        ::WriteFile(last, "\n", 1, &written, nullptr);
        ::CloseHandle(last);
    }
}

// Runs the real install path with a harmless program as the package: its bytes go in, a new folder
// under `temp` holds them as the installer, and the program's record shows the arguments it was
// started with.
TEST(UpdateInstall, WritesTheInstallerIntoAFolderOfItsOwnAndRunsItPassively) {
    std::ifstream stand_in(std::filesystem::path(self_path()).parent_path() / "installer_stand_in.exe",
                           std::ios::binary);
    const std::string package((std::istreambuf_iterator<char>(stand_in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(package.empty());
    const test::TempDir folder;
    const std::filesystem::path& temp = folder.path();

    int thens = 0;
    auto installer = win32::make_installer_runner(temp, [&] { ++thens; });
    EXPECT_EQ(installer->platform(), "windows-x86_64");
    auto installed = installer->install(support::as_bytes(package));
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    // The follow-up has run exactly once by the time install returns, without waiting for the
    // installer to finish.
    EXPECT_EQ(thens, 1);

    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(temp)) folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_THAT(folders[0].filename().string(), ::testing::StartsWith("quorvane-update-"));
    EXPECT_EQ(std::filesystem::file_size(folders[0] / "quorvane-desktop-setup.exe"), package.size());

    // The installer runs on its own; its record appears once it has (bounded wait).
    const auto record = folders[0] / "arguments.txt";
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(record); }, std::chrono::seconds(60)));
    std::wstring line;
    (void)test::eventually([&] {
        // The record can exist before its text is written, so it is read again until it holds at
        // least one whole wchar_t. The division drops an odd last byte of a half-written
        // character.
        std::ifstream bytes(record, std::ios::binary);
        const std::string raw((std::istreambuf_iterator<char>(bytes)), std::istreambuf_iterator<char>());
        line.assign(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / sizeof(wchar_t));
        return !line.empty();
    });
    // The closing quote in the expected text shows that the installer's path was quoted, with the
    // switches outside the quotes.
    EXPECT_THAT(std::string(line.begin(), line.end()), HasSubstr("quorvane-desktop-setup.exe\" /P /R"));
}

// The folder's parents do not exist either. The failure has to come back as an `os` error with the
// follow-up not called, since that call would tell the program that an installer is running.
TEST(UpdateInstall, AFolderThatCannotHoldTheInstallerFailsWithoutRunningAnything) {
    int thens = 0;
    auto installer = win32::make_installer_runner("Z:\\no\\such\\folder\\anywhere", [&] { ++thens; });
    auto installed = installer->install(support::as_bytes(std::string("MZ")));
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind, ErrorKind::os);
    EXPECT_THAT(installed.error().message, HasSubstr("cannot install the update"));
    EXPECT_EQ(thens, 0);
}

// Reads a string value of the current user; a null `name` reads the key's default value. The
// marker `<missing>` keeps an absent value apart from an empty one, which matters for `URL
// Protocol`, expected to exist and be empty. A value of another type, or one too long for the
// buffer, also gives the marker.
std::wstring read_value(const std::wstring& key, const wchar_t* name) {
    wchar_t buffer[1024];
    DWORD size = sizeof(buffer);
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
        return L"<missing>";
    }
    return buffer;
}

TEST(UrlScheme, RegisteredForTheCurrentUserToStartTheProgramWithTheLink) {
    // The ë in the path shows that the program's name reaches the registry as wide text, unharmed
    // by a narrow code page.
    const std::filesystem::path program = L"C:\\Users\\Zo\u00eb\\AppData\\Local\\Quorvane\\quorvane-desktop.exe";
    ASSERT_TRUE(win32::register_url_scheme("quorvane-test", program).has_value());
    const std::wstring key = L"Software\\Classes\\quorvane-test";
    EXPECT_EQ(read_value(key, nullptr), L"URL:quorvane-test Protocol");
    EXPECT_EQ(read_value(key, L"URL Protocol"), L"");
    EXPECT_EQ(read_value(key + L"\\shell\\open\\command", nullptr), L"\"" + program.wstring() + L"\" \"%1\"");
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());

    // The refused names are an empty one, one with a capital, one with a backslash and one with a
    // space. The backslash matters most: it separates registry keys, so `quorvane\shell` would
    // name a subkey of another scheme.
    for (const std::string bad : {"", "Quorvane", "quorvane\\shell", "a b"}) {
        auto refused = win32::register_url_scheme(bad, program);
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_EQ(refused.error().kind, ErrorKind::invalid_argument);
    }
}

}  // namespace
}  // namespace quorvane::shell
