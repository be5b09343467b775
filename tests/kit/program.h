// Runs the real headless program as a child process for start-up tests: its own temporary runtime
// and configuration folders, the page-protocol socket inside them, standard output and error kept.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/wait.h"

namespace quorvane::test {

using namespace std::chrono_literals;

// The environment of one simulated user: runtime folder (single-instance and page sockets),
// configuration folder (settings.json) and temporary folder (the upload spool).
struct UserEnvironment {
    explicit UserEnvironment(const std::filesystem::path& root);
    std::filesystem::path runtime_dir;
    std::filesystem::path config_home;
    std::filesystem::path temp_dir;
    std::filesystem::path socket;
    std::map<std::string, std::string> variables() const;
};

class Program {
  public:
    // Starts `binary` with `args` (the program path is added first) and the environment's
    // variables on top of this process's own environment, plus `extra`.
    static Program start(const std::filesystem::path& binary, const UserEnvironment& user,
                         std::vector<std::string> args = {}, std::map<std::string, std::string> extra = {});
    Program(Program&&) noexcept;
    Program& operator=(Program&&) noexcept;
    ~Program();  // kills the process when it still runs

    // The exit code once the process ended, none after the timeout (or when killed by a signal).
    std::optional<int> wait(std::chrono::milliseconds timeout = patience);
    [[nodiscard]] bool running();
    [[nodiscard]] int pid() const { return pid_; }
    void kill();
    [[nodiscard]] std::string standard_error() const;
    [[nodiscard]] std::string standard_output() const;
    // Waits until standard error holds `text`; false after the timeout.
    bool wait_for_error_text(const std::string& text, std::chrono::milliseconds timeout = patience) const;

  private:
    Program() = default;
    int pid_ = -1;
    std::optional<int> exit_code_;
    bool reaped_ = false;
    std::filesystem::path out_;
    std::filesystem::path err_;
};

}  // namespace quorvane::test
