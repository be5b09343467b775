// quorvane-desktop.exe started as a user starts it, with the stand-in WebView2 loader beside it
// (build-mingw/stand-ins/), for the tests of the whole Windows program: its pages are connections
// to the stand-in's port, its log and the stand-ins' log are files of the run's folder.
#pragma once

#include <windows.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stand_in_page.h"

namespace quorvane::test {

// The folder of the Windows test executable.
[[nodiscard]] std::filesystem::path test_folder();

class ProgramRun {
  public:
    // Starts stand-ins/quorvane-desktop.exe with `args`, the test's environment plus
    // `environment`, QUORVANE_STAND_IN_DIR set to `folder` and its log on standard error.
    [[nodiscard]] static std::expected<std::unique_ptr<ProgramRun>, std::string> start(
        const std::filesystem::path& folder, const std::vector<std::string>& args = {},
        const std::map<std::string, std::string>& environment = {});
    // Starts the command line `command` (the program and its arguments, as the system runs a
    // registered command), with the environment as start() gives it.
    [[nodiscard]] static std::expected<std::unique_ptr<ProgramRun>, std::string> start_command(
        const std::filesystem::path& folder, std::wstring command,
        const std::map<std::string, std::string>& environment = {});
    // The program that runs with the stand-ins.
    [[nodiscard]] static std::filesystem::path program();
    ~ProgramRun();  // ends the process if it still runs
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    [[nodiscard]] DWORD process_id() const { return process_id_; }
    [[nodiscard]] HANDLE process() const { return process_; }
    // The stand-in's page port, once it listens.
    [[nodiscard]] std::optional<int> port(std::chrono::milliseconds timeout = 20s) const;
    // The page of `window`.
    [[nodiscard]] std::expected<StandInPage, std::string> page(std::string_view window,
                                                               std::chrono::milliseconds timeout = 20s) const;
    // Its exit code once it has ended; none while it runs after `timeout`.
    [[nodiscard]] std::optional<DWORD> wait(std::chrono::milliseconds timeout) const;

    // The program's standard output and error (its log with QUORVANE_DESKTOP_LOG=stderr).
    [[nodiscard]] std::string output() const;
    // What the stand-ins logged in this process, and its faults: the calls they could not answer.
    [[nodiscard]] std::string stand_in_log() const;
    [[nodiscard]] std::vector<std::string> stand_in_faults() const;
    // Both logs, for a failure's message.
    [[nodiscard]] std::string logs() const;

  private:
    ProgramRun(std::filesystem::path folder, std::filesystem::path output, PROCESS_INFORMATION info);

    std::filesystem::path folder_;
    std::filesystem::path output_;
    HANDLE process_;
    DWORD process_id_;
};

}  // namespace quorvane::test
