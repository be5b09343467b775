// A stand-in for a running instance of a program: the names it listens under, and a listener that
// takes later starts' hand-overs and answers as a test asks.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::test {

// The name a running instance listens under, "<identifier>-instance-<session>-<user SID>", as a
// later start of the same user in the same logon session finds it.
[[nodiscard]] std::wstring instance_name(const std::wstring& identifier);

// A connection to the instance's pipe (tried for a while); INVALID_HANDLE_VALUE when none came.
[[nodiscard]] HANDLE open_pipe(const std::wstring& identifier);

// A stand-in running instance that reads each start's line and answers only from the
// (`dropped` + 1)th connection on.
class StandInInstance {
  public:
    StandInInstance(const std::wstring& identifier, int dropped);
    ~StandInInstance();
    // Once the stand-in is done with every connection it takes.
    std::vector<std::string> lines() {
        if (thread_.joinable()) thread_.join();
        return lines_;
    }

  private:
    HANDLE mutex_ = nullptr;
    std::wstring pipe_;
    std::atomic<bool> done_{false};
    std::thread thread_;
    std::vector<std::string> lines_;
};

}  // namespace quorvane::test
