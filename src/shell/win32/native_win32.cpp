// The Windows half of the shell's services: the roaming application-data folder, the command line,
// relaunching, and single instance over a per-user mutex and named pipe.
#include <windows.h>

#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell/handover_listener.h"
#include "support/executable_path.h"
#include "support/win32/wide_text.h"

namespace quorvane::shell::native {

namespace {

using namespace std::chrono_literals;

Error win32_error(std::string_view call) {
    const DWORD code = ::GetLastError();
    return Error{ErrorKind::os, fmt::format("{} failed: error {}", call, code)};
}

using support::win32::narrow;
using support::win32::wide;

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

using Clock = std::chrono::steady_clock;

// Milliseconds until `deadline` for a wait, at least 0.
DWORD millis_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7FFFFFFE));
}

// Waits for an overlapped operation on `file` until `deadline`; one not done by then is cancelled.
// The bytes it moved, or false.
bool finish_overlapped(HANDLE file, OVERLAPPED& io, Clock::time_point deadline, DWORD& moved) {
    if (::WaitForSingleObject(io.hEvent, millis_until(deadline)) != WAIT_OBJECT_0) {
        ::CancelIoEx(file, &io);
        ::GetOverlappedResult(file, &io, &moved, TRUE);
        return false;
    }
    return ::GetOverlappedResult(file, &io, &moved, FALSE) != FALSE;
}

// Writes `data` to an overlapped handle, waiting until `deadline` at most.
bool write_overlapped(HANDLE file, std::string_view data, Clock::time_point deadline) {
    OVERLAPPED io{};
    io.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (io.hEvent == nullptr) return false;
    DWORD written = 0;
    bool done = ::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), nullptr, &io) != FALSE ||
                ::GetLastError() == ERROR_IO_PENDING;
    done = done && finish_overlapped(file, io, deadline, written) && written == data.size();
    ::CloseHandle(io.hEvent);
    return done;
}

// One instance of the pipe: listening for a later start, then that start's connection.
struct PipeConnection {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED io{};
    bool busy = false;  // an operation was started and its result not yet taken
    char buffer[4096];
    std::string in;
    bool answered = false;  // its line was passed on and answered; it is waited on to hang up
    Clock::time_point deadline{};

    PipeConnection() { io.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~PipeConnection() {
        close();
        if (io.hEvent != nullptr) ::CloseHandle(io.hEvent);
    }
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    [[nodiscard]] bool signalled() const { return ::WaitForSingleObject(io.hEvent, 0) == WAIT_OBJECT_0; }

    // The result of the operation whose event is set.
    bool take_result(DWORD& moved) {
        busy = false;
        return ::GetOverlappedResult(pipe, &io, &moved, FALSE) != FALSE;
    }

    // Starts reading what comes next; false when the connection is over.
    bool start_read() {
        ::ResetEvent(io.hEvent);
        if (::ReadFile(pipe, buffer, sizeof(buffer), nullptr, &io) || ::GetLastError() == ERROR_IO_PENDING) {
            busy = true;
            return true;
        }
        return false;
    }

    void close() {
        if (pipe == INVALID_HANDLE_VALUE) return;
        if (busy) {
            // The operation must have ended before its buffer and event go.
            ::CancelIoEx(pipe, &io);
            DWORD ignored = 0;
            ::GetOverlappedResult(pipe, &io, &ignored, TRUE);
            busy = false;
        }
        ::DisconnectNamedPipe(pipe);
        ::CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
    }
};

class Win32InstanceGuard final : public HandoverListener {
  public:
    Win32InstanceGuard(HANDLE mutex, std::wstring pipe, HandoverCallback callback)
        : HandoverListener(std::move(callback)),
          mutex_(mutex),
          pipe_(std::move(pipe)),
          stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Win32InstanceGuard() override {
        release();
        if (stop_ != nullptr) ::CloseHandle(stop_);
    }

    using HandoverListener::start;

  private:
    // Every hand-over is served on its own: a pipe instance always listens for the next start while
    // the connected ones are read as their bytes come, each within its own short limit, so an idle
    // or slow connection never holds up another.
    void serve() override {
        std::unique_ptr<PipeConnection> listening;
        std::vector<std::unique_ptr<PipeConnection>> connections;
        while (!stopping()) {
            if (!listening) {
                listening = listen_for_next();
                if (!listening) return;
            }
            std::vector<HANDLE> events{stop_, listening->io.hEvent};
            DWORD timeout = INFINITE;
            for (const auto& c : connections) {
                events.push_back(c->io.hEvent);
                timeout = std::min(timeout, millis_until(c->deadline));
            }
            const DWORD woken =
                ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, timeout);
            if (stopping() || woken == WAIT_FAILED) return;

            // Served before a new one is taken in.
            for (auto& c : connections) {
                if (c->signalled() && !take_input(*c)) c->close();
            }
            if (listening->signalled()) {
                DWORD ignored = 0;
                const bool connected = !listening->busy || listening->take_result(ignored);
                std::unique_ptr<PipeConnection> connection = std::move(listening);
                connection->deadline = Clock::now() + handover_read_limit;
                if (connected && connection->start_read()) {
                    // Many connections that send nothing: the oldest gives way.
                    if (connections.size() >= max_pending_handovers) connections.erase(connections.begin());
                    connections.push_back(std::move(connection));
                }
            }
            const auto now = Clock::now();
            std::erase_if(connections,
                          [&](const auto& c) { return c->pipe == INVALID_HANDLE_VALUE || c->deadline <= now; });
        }
    }

    // A new instance of the pipe waiting for a start to connect; null when none can be made.
    std::unique_ptr<PipeConnection> listen_for_next() {
        auto connection = std::make_unique<PipeConnection>();
        if (connection->io.hEvent == nullptr) return nullptr;
        // The first instance of the pipe is ours alone: a squatter's pipe of the same name fails it.
        const DWORD first = first_pipe_ ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
        first_pipe_ = false;
        connection->pipe = ::CreateNamedPipeW(
            pipe_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
            4096, 4096, 0, security_.attributes.lpSecurityDescriptor ? &security_.attributes : nullptr);
        if (connection->pipe == INVALID_HANDLE_VALUE) return nullptr;
        if (!::ConnectNamedPipe(connection->pipe, &connection->io)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_IO_PENDING) {
                connection->busy = true;
            } else if (error == ERROR_PIPE_CONNECTED) {
                ::SetEvent(connection->io.hEvent);  // connected between the two calls
            } else {
                return nullptr;
            }
        }
        return connection;
    }

    // Takes the finished read; false once the connection is done with (it hung up, failed or sent
    // too much).
    bool take_input(PipeConnection& c) {
        DWORD got = 0;
        if (!c.take_result(got)) return false;
        if (!c.answered) {
            c.in.append(c.buffer, got);
            if (const auto end = c.in.find('\n'); end != std::string::npos) {
                if (end > max_handover_bytes) return false;
                pass_on(c.in.substr(0, end));
                c.in.clear();
                if (!write_overlapped(c.pipe, fmt::format("{}\n", handover_taken), Clock::now() + 1s)) return false;
                // The answer stays readable until the start has read it and hangs up.
                c.answered = true;
                c.deadline = Clock::now() + handover_read_limit;
            } else if (c.in.size() > max_handover_bytes) {
                return false;
            }
        }
        return c.start_read();
    }

    void wake() override { ::SetEvent(stop_); }

    void close() override {
        if (mutex_) ::CloseHandle(mutex_);
        mutex_ = nullptr;
    }

    HANDLE mutex_;
    std::wstring pipe_;
    HANDLE stop_;
    OwnerOnlySecurity security_;
    bool first_pipe_ = true;
};

// One try: connects (the running instance may still be starting, so connecting is tried again
// until `connect_deadline`), sends the line and waits for the answer.
Result<void> hand_over_once(const std::wstring& pipe, std::string_view handover, Clock::time_point connect_deadline) {
    HANDLE file = INVALID_HANDLE_VALUE;
    for (;;) {
        file = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
        if (file != INVALID_HANDLE_VALUE) break;
        if (Clock::now() >= connect_deadline) return std::unexpected(win32_error("CreateFileW(pipe)"));
        // No instance of the pipe at all returns at once: not a busy wait.
        if (!::WaitNamedPipeW(pipe.c_str(), 100)) ::Sleep(50);
    }
    const auto deadline = Clock::now() + handover_answer_limit;
    std::string line(handover);
    line += '\n';
    if (!write_overlapped(file, line, deadline)) {
        ::CloseHandle(file);
        return fail(ErrorKind::os, "the hand-over could not be sent");
    }
    OVERLAPPED io{};
    io.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::string answer;
    char buffer[16];
    bool ended = false;
    while (io.hEvent != nullptr && answer.find('\n') == std::string::npos && answer.size() < 64 && !ended) {
        ::ResetEvent(io.hEvent);
        DWORD got = 0;
        const bool started =
            ::ReadFile(file, buffer, sizeof(buffer), nullptr, &io) || ::GetLastError() == ERROR_IO_PENDING;
        ended = !started || !finish_overlapped(file, io, deadline, got) || got == 0;
        answer.append(buffer, got);
    }
    if (io.hEvent != nullptr) ::CloseHandle(io.hEvent);
    ::CloseHandle(file);
    if (answer != fmt::format("{}\n", handover_taken)) {
        return fail(ErrorKind::os, answer.empty() ? "no answer came" : fmt::format("the answer was \"{}\"", answer));
    }
    return {};
}

// Hands `handover` to the running instance, trying once more when the first try gets no answer.
Result<void> hand_over(const std::wstring& pipe, std::string_view handover) {
    auto first = hand_over_once(pipe, handover, Clock::now() + std::chrono::seconds(10));
    if (first) return first;
    auto second = hand_over_once(pipe, handover, Clock::now() + handover_answer_limit);
    if (second) return second;
    return fail(ErrorKind::os, fmt::format("it did not take this start's hand-over, tried twice ({}; then {})",
                                           first.error().message, second.error().message));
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
            return fail(ErrorKind::os, fmt::format("{} is already running, but {}", identifier, sent.error().message));
        }
        return nullptr;
    }
    auto guard = std::make_unique<Win32InstanceGuard>(mutex, pipe, std::move(on_handover));
    if (auto started = guard->start(); !started) return std::unexpected(started.error());
    return guard;
}

}  // namespace quorvane::shell::native
