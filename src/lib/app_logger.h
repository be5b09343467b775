// The program's logger: accepts every record down to debug and writes it nowhere (the program has
// no log file and no log output). Each record is still formatted, so a destination is one line away.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "support/log.h"

namespace quorvane::lib {

class AppLogger final : public support::log::Logger {
  public:
    using Sink = std::function<void(std::string_view line)>;
    // Without a sink the formatted lines are discarded.
    explicit AppLogger(Sink sink = {}) : sink_(std::move(sink)) {}

    [[nodiscard]] bool enabled(support::log::Level, std::string_view) const override { return true; }
    void log(const support::log::Record& record) override;
    void flush() override {}

  private:
    Sink sink_;
    // The instant of the first record that reached the logger; lines count from it.
    std::atomic<std::int64_t> start_ns_{no_start};
    static constexpr std::int64_t no_start = INT64_MIN;
};

// "[{ms:>8}ms] [{level:<5}] {target}: {message}".
[[nodiscard]] std::string format_log_line(std::chrono::milliseconds elapsed, const support::log::Record& record);

// Installs the logger for the process (or the given facade) and sets the maximum level to debug;
// when a logger is already installed nothing changes.
void install_app_logger(support::log::Facade& facade = support::log::facade());

// For tests and development: when the environment variable `variable` is "stderr", installs the
// logger with standard error as its destination and the maximum level debug (the set-up step's
// installation then changes nothing). Otherwise nothing changes.
void install_stderr_logger_if_asked(const char* variable, support::log::Facade& facade = support::log::facade());

}  // namespace quorvane::lib
