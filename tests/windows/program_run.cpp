#include "program_run.h"

#include <array>
#include <sstream>
#include <thread>

#include "kit/wait.h"
#include "support/text.h"
#include "test_files.h"

namespace quorvane::test {

namespace {

std::wstring wide(std::string_view utf8) {
    const std::u16string units = support::text::utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

// The environment block: this process's variables with `extra` set over them.
std::wstring environment_block(const std::map<std::string, std::string>& extra) {
    std::map<std::wstring, std::wstring> variables;
    if (wchar_t* strings = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            const std::wstring text(entry);
            const std::size_t equals = text.find(L'=', 1);  // "=C:=C:\..." entries start with '='
            if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        ::FreeEnvironmentStringsW(strings);
    }
    for (const auto& [name, value] : extra) variables[wide(name)] = wide(value);
    std::wstring block;
    for (const auto& [name, value] : variables) block += name + L"=" + value + L'\0';
    block += L'\0';
    return block;
}

// One argument quoted as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

std::filesystem::path test_folder() {
    std::array<wchar_t, MAX_PATH> self{};
    ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    return std::filesystem::path(self.data()).parent_path();
}

std::filesystem::path ProgramRun::program() { return test_folder() / L"stand-ins" / L"quorvane-desktop.exe"; }

std::expected<std::unique_ptr<ProgramRun>, std::string> ProgramRun::start(
    const std::filesystem::path& folder, const std::vector<std::string>& args,
    const std::map<std::string, std::string>& environment) {
    std::wstring command = quoted(program().wstring());
    for (const auto& arg : args) command += L" " + quoted(wide(arg));
    return start_command(folder, command, environment);
}

std::expected<std::unique_ptr<ProgramRun>, std::string> ProgramRun::start_command(
    const std::filesystem::path& folder, std::wstring command, const std::map<std::string, std::string>& environment) {
    if (!std::filesystem::exists(program())) return std::unexpected("no program at " + program().string());
    std::map<std::string, std::string> variables = environment;
    variables["QUORVANE_STAND_IN_DIR"] = folder.string();
    variables["QUORVANE_DESKTOP_LOG"] = "stderr";

    static int runs = 0;
    const std::filesystem::path output = folder / ("program-" + std::to_string(++runs) + ".out");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE out = ::CreateFileW(output.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return std::unexpected("cannot create " + output.string());

    std::wstring block = environment_block(variables);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION info{};
    // The program is the command's first word, as the system reads a registered command. Wine, on
    // a loaded machine, at times fails to create a process with ERROR_INTERNAL_ERROR before any of
    // the program has run (Windows does not, for a program that is there): tried again then.
    BOOL started = FALSE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) ::Sleep(250);
        started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                   block.data(), folder.c_str(), &startup, &info);
        error = started ? 0 : ::GetLastError();
        if (error != ERROR_INTERNAL_ERROR) break;
    }
    ::CloseHandle(out);
    if (!started) return std::unexpected("CreateProcessW failed: " + std::to_string(error));
    ::CloseHandle(info.hThread);
    return std::unique_ptr<ProgramRun>(new ProgramRun(folder, output, info));
}

ProgramRun::ProgramRun(std::filesystem::path folder, std::filesystem::path output, PROCESS_INFORMATION info)
    : folder_(std::move(folder)), output_(std::move(output)), process_(info.hProcess), process_id_(info.dwProcessId) {}

ProgramRun::~ProgramRun() {
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, 10000);
    }
    ::CloseHandle(process_);
}

std::optional<int> ProgramRun::port(std::chrono::milliseconds timeout) const {
    const std::filesystem::path file = folder_ / (std::to_string(process_id_) + ".port");
    std::optional<int> port;
    eventually(
        [&] {
            if (!std::filesystem::exists(file)) return false;
            port = std::stoi(read_file(file));
            return true;
        },
        timeout, std::chrono::milliseconds(20));
    return port;
}

std::expected<StandInPage, std::string> ProgramRun::page(std::string_view window,
                                                         std::chrono::milliseconds timeout) const {
    const auto found = port(timeout);
    if (!found) return std::unexpected("the stand-in wrote no port\n" + logs());
    auto page = StandInPage::open(*found, window, timeout);
    if (!page) return std::unexpected(page.error() + "\n" + logs());
    return page;
}

std::optional<DWORD> ProgramRun::wait(std::chrono::milliseconds timeout) const {
    if (::WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    return code;
}

std::string ProgramRun::output() const { return read_file(output_); }

std::string ProgramRun::stand_in_log() const { return read_file(folder_ / (std::to_string(process_id_) + ".log")); }

std::vector<std::string> ProgramRun::stand_in_faults() const {
    std::vector<std::string> faults;
    std::istringstream lines(stand_in_log());
    for (std::string line; std::getline(lines, line);)
        if (line.find("] fault: ") != std::string::npos) faults.push_back(line);
    return faults;
}

std::string ProgramRun::logs() const {
    return "---- program log\n" + output() + "---- stand-in log\n" + stand_in_log();
}

}  // namespace quorvane::test
