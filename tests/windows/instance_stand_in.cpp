#include "instance_stand_in.h"

#include <sddl.h>

#include <cstdint>

namespace quorvane::test {

std::wstring instance_name(const std::wstring& identifier) {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    std::wstring sid;
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<std::uint8_t> buffer(size);
        LPWSTR text = nullptr;
        if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            sid = text;
            ::LocalFree(text);
        }
        ::CloseHandle(token);
    }
    return identifier + L"-instance-" + std::to_wstring(session) + L"-" + sid;
}

HANDLE open_pipe(const std::wstring& identifier) {
    const std::wstring pipe = L"\\\\.\\pipe\\" + instance_name(identifier);
    for (int i = 0; i < 100; ++i) {
        HANDLE file = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        // Between two of the instance's pipe instances there is none to wait for, and the wait
        // fails at once.
        if (!::WaitNamedPipeW(pipe.c_str(), 100)) ::Sleep(50);
    }
    return INVALID_HANDLE_VALUE;
}

StandInInstance::StandInInstance(const std::wstring& identifier, int dropped) {
    mutex_ = ::CreateMutexW(nullptr, FALSE, (L"Local\\" + instance_name(identifier)).c_str());
    pipe_ = L"\\\\.\\pipe\\" + instance_name(identifier);
    thread_ = std::thread([this, pipe = pipe_, dropped] {
        for (int n = 0; n <= dropped; ++n) {
            HANDLE server = ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                               PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
            if (server == INVALID_HANDLE_VALUE) break;
            if (::ConnectNamedPipe(server, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
                std::string line;
                char buffer[256];
                DWORD got = 0;
                while (line.find('\n') == std::string::npos &&
                       ::ReadFile(server, buffer, sizeof(buffer), &got, nullptr) && got > 0)
                    line.append(buffer, got);
                lines_.push_back(line.substr(0, line.find('\n')));
                if (n == dropped) {
                    DWORD written = 0;
                    ::WriteFile(server, "ok\n", 3, &written, nullptr);
                    ::FlushFileBuffers(server);
                }
            }
            ::DisconnectNamedPipe(server);
            ::CloseHandle(server);
        }
        done_ = true;
    });
}

StandInInstance::~StandInInstance() {
    // A test that ended early (its program did not start) leaves the listener waiting for its
    // connections: the stand-in makes them itself, so that the test fails instead of hanging.
    while (thread_.joinable() && !done_) {
        const HANDLE client =
            ::CreateFileW(pipe_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client == INVALID_HANDLE_VALUE) {
            ::Sleep(10);
            continue;
        }
        DWORD written = 0;
        ::WriteFile(client, "\n", 1, &written, nullptr);
        ::CloseHandle(client);
    }
    if (thread_.joinable()) thread_.join();
    ::CloseHandle(mutex_);
}

}  // namespace quorvane::test
