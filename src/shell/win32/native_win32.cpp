// The Windows half of the shell's services: the roaming application-data folder, the command line,
// relaunching, and single instance over a per-user mutex and named pipe.
#include <windows.h>

#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "shell/handover_listener.h"
#include "support/executable_path.h"

namespace quorvane::shell::native {

namespace {

Error win32_error(std::string_view call) {
    const DWORD code = ::GetLastError();
    return Error{ErrorKind::os, fmt::format("{} failed: error {}", call, code)};
}

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The current user's SID as text ("S-1-5-21-…"), empty when it cannot be read.
std::wstring user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    std::wstring text;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        LPWSTR sid = nullptr;
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            text = sid;
            ::LocalFree(sid);
        }
    }
    ::CloseHandle(token);
    return text;
}

// One name per user and logon session: another user's instance is never reached.
std::wstring instance_name(std::string_view identifier) {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return wide(fmt::format("{}-instance-{}-", identifier, session)) + user_sid();
}

std::wstring pipe_name(std::string_view identifier) { return L"\\\\.\\pipe\\" + instance_name(identifier); }

// Only the current user may open the pipe (no inherited entries).
struct OwnerOnlySecurity {
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    OwnerOnlySecurity() {
        const std::wstring sddl = L"D:P(A;;GA;;;" + user_sid() + L")";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                   nullptr)) {
            attributes.lpSecurityDescriptor = descriptor;
        }
    }
    ~OwnerOnlySecurity() {
        if (attributes.lpSecurityDescriptor) ::LocalFree(attributes.lpSecurityDescriptor);
    }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
};

class Win32InstanceGuard final : public HandoverListener {
  public:
    Win32InstanceGuard(HANDLE mutex, std::wstring pipe, HandoverCallback callback)
        : HandoverListener(std::move(callback)), mutex_(mutex), pipe_(std::move(pipe)) {}
    ~Win32InstanceGuard() override { release(); }

    using HandoverListener::start;

  private:
    void serve() override {
        while (!stopping()) {
            // The first instance of the pipe is ours alone: a squatter's pipe of the same name fails it.
            const DWORD first = first_pipe_ ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
            first_pipe_ = false;
            HANDLE pipe = ::CreateNamedPipeW(
                pipe_.c_str(), PIPE_ACCESS_DUPLEX | first, PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                security_.attributes.lpSecurityDescriptor ? &security_.attributes : nullptr);
            if (pipe == INVALID_HANDLE_VALUE) return;
            const bool connected = ::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
            if (connected && !stopping()) {
                std::string line;
                char buffer[4096];
                DWORD got = 0;
                while (line.find('\n') == std::string::npos && line.size() < max_handover_bytes &&
                       ::ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
                    line.append(buffer, got);
                }
                if (const auto end = line.find('\n'); end != std::string::npos) {
                    pass_on(line.substr(0, end));
                    const std::string answer = fmt::format("{}\n", handover_taken);
                    DWORD written = 0;
                    ::WriteFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
                    ::FlushFileBuffers(pipe);
                }
            }
            ::DisconnectNamedPipe(pipe);
            ::CloseHandle(pipe);
        }
    }

    void wake() override {
        // A connection of our own wakes the listener from ConnectNamedPipe.
        HANDLE wake = ::CreateFileW(pipe_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (wake != INVALID_HANDLE_VALUE) ::CloseHandle(wake);
    }

    void close() override {
        if (mutex_) ::CloseHandle(mutex_);
        mutex_ = nullptr;
    }

    HANDLE mutex_;
    std::wstring pipe_;
    OwnerOnlySecurity security_;
    bool first_pipe_ = true;
};

Result<void> hand_over(const std::wstring& pipe, std::string_view handover) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    HANDLE file = INVALID_HANDLE_VALUE;
    while (file == INVALID_HANDLE_VALUE) {
        file = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) break;
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(win32_error("CreateFileW(pipe)"));
        ::WaitNamedPipeW(pipe.c_str(), 100);
    }
    std::string line(handover);
    line += '\n';
    DWORD written = 0;
    const bool sent = ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    char answer[8] = {};
    DWORD got = 0;
    const bool read = sent && ::ReadFile(file, answer, sizeof(answer) - 1, &got, nullptr);
    ::CloseHandle(file);
    if (!read || std::string_view(answer, got) != fmt::format("{}\n", handover_taken)) {
        return fail(ErrorKind::os, "the running instance did not confirm the hand-over");
    }
    return {};
}

}  // namespace

Result<std::filesystem::path> config_home() {
    PWSTR path = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path))) {
        ::CoTaskMemFree(path);
        return fail(ErrorKind::not_found, "SHGetKnownFolderPath(FOLDERID_RoamingAppData) failed");
    }
    std::filesystem::path folder(path);
    ::CoTaskMemFree(path);
    return folder;
}

std::vector<std::string> command_line() {
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (argv == nullptr) return args;
    for (int i = 0; i < count; ++i) args.push_back(narrow(argv[i]));
    ::LocalFree(argv);
    return args;
}

Result<void> relaunch(const std::vector<std::string>& args) {
    auto program = support::executable_path();
    if (!program) return fail(ErrorKind::os, std::move(program.error()));
    const std::wstring& exe = program->native();
    // Quoted as CommandLineToArgvW reads it back.
    std::wstring line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring arg = i == 0 ? exe : wide(args[i]);
        if (!line.empty()) line += L' ';
        line += L'"';
        std::size_t slashes = 0;
        for (wchar_t c : arg) {
            if (c == L'\\') {
                ++slashes;
            } else if (c == L'"') {
                line.append(slashes + 1, L'\\');
                slashes = 0;
            } else {
                slashes = 0;
            }
            line += c;
        }
        line.append(slashes, L'\\');
        line += L'"';
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return std::unexpected(win32_error("CreateProcessW"));
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {};
}

Result<std::unique_ptr<InstanceGuard>> claim_single_instance(std::string_view identifier, std::string_view handover,
                                                             HandoverCallback on_handover) {
    const std::wstring mutex_name = L"Local\\" + instance_name(identifier);
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutex_name.c_str());
    if (mutex == nullptr) return std::unexpected(win32_error("CreateMutexW"));
    const bool running = ::GetLastError() == ERROR_ALREADY_EXISTS;  // read before any other call
    const std::wstring pipe = pipe_name(identifier);
    if (running) {
        ::CloseHandle(mutex);
        if (auto sent = hand_over(pipe, handover); !sent) {
            return fail(ErrorKind::os,
                        fmt::format("another instance is running but the hand-over failed: {}", sent.error().message));
        }
        return nullptr;
    }
    auto guard = std::make_unique<Win32InstanceGuard>(mutex, pipe, std::move(on_handover));
    if (auto started = guard->start(); !started) return std::unexpected(started.error());
    return guard;
}

}  // namespace quorvane::shell::native
