// Windows: the package is the new version's installer. It runs on its own, and this process ends
// so that the installer can replace the program's files.
#include <windows.h>

#include <fmt/format.h>

#include <array>
#include <fstream>

#include "shell/win32/update_install_win32.h"
#include "support/hex.h"
#include "support/random.h"

namespace quorvane::shell {

namespace win32 {

namespace {

// Takes the error code as an argument because a cleanup call made before it could overwrite the
// thread's last error.
std::unexpected<Error> os_failure(std::string_view what, DWORD code) {
    return fail(ErrorKind::os, fmt::format("cannot install the update: {} failed: error {}", what, code));
}

// Each install() goes through a new folder, the written file and the started process in that
// order. A failure returns before `then_`, so the program keeps running when no installer was
// started.
class InstallerRunner final : public UpdateInstaller {
  public:
    InstallerRunner(std::filesystem::path temp_folder, std::function<void()> then)
        : temp_folder_(std::move(temp_folder)), then_(std::move(then)) {}

    std::string platform() const override { return "windows-x86_64"; }

    Result<void> install(support::ByteView package) override {
        // A folder no other process has named: its name is random, and creating it must succeed.
        std::array<std::uint8_t, 8> random{};
        if (auto filled = support::fill_random(random); !filled) {
            return fail(ErrorKind::os, "cannot install the update: " + filled.error().message);
        }
        // Eight random bytes become 16 hex digits in the name.
        const std::filesystem::path folder = temp_folder_ / ("quorvane-update-" + support::hex::encode_lower(random));
        // Fails when the name already exists, so a folder that somebody else prepared is never
        // used.
        if (!::CreateDirectoryW(folder.c_str(), nullptr)) return os_failure("CreateDirectoryW", ::GetLastError());
        const std::filesystem::path installer = folder / L"quorvane-desktop-setup.exe";
        {
            std::ofstream out(installer, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
            // Closing flushes the buffered bytes, so a full disk shows up in the check below. It
            // also releases the file before it is started.
            out.close();
            if (!out) {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
                return fail(ErrorKind::os,
                            fmt::format("cannot install the update: writing {} failed", installer.string()));
            }
        }
        // The quotes keep a path with spaces in one piece. CreateProcessW may write into the
        // command line, so it has to be a modifiable string.
        std::wstring command = L"\"" + installer.wstring() + L"\" /P /R";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(installer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                              &startup, &process)) {
            // Read before remove_all, whose own system calls can change it.
            const DWORD code = ::GetLastError();
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            return os_failure("CreateProcessW", code);
        }
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        // Reached only once the installer is running. The folder is kept because the installer
        // runs from it. With the callback from make_update_installer this call does not return, so
        // the result below is seen only with a callback that does.
        then_();
        return {};
    }

  private:
    std::filesystem::path temp_folder_;
    std::function<void()> then_;
};

}  // namespace

std::unique_ptr<UpdateInstaller> make_installer_runner(std::filesystem::path temp_folder, std::function<void()> then) {
    return std::make_unique<InstallerRunner>(std::move(temp_folder), std::move(then));
}

}  // namespace win32

std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path) {
    wchar_t temp[MAX_PATH + 1];
    // The length excludes the terminating null and is 0 on failure, in which case the standard
    // library's temporary folder is used.
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    std::filesystem::path folder =
        length > 0 ? std::filesystem::path(std::wstring(temp, length)) : std::filesystem::temp_directory_path();
    // The installer replaces this program's files: the program ends once it has started.
    return win32::make_installer_runner(std::move(folder), [] { ::ExitProcess(0); });
}

}  // namespace quorvane::shell
