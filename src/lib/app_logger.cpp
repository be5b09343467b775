/*
 * Formats log records with the time since the first one and hands each line to the sink, if there
 * is one. The start instant is settled without a lock by whichever record gets there first. Both
 * installers raise the maximum level only when the facade accepted their logger.
 */
#include "lib/app_logger.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "support/environment.h"

namespace quorvane::lib {

std::string format_log_line(std::chrono::milliseconds elapsed, const support::log::Record& record) {
    return fmt::format("[{:>8}ms] [{:<5}] {}: {}", elapsed.count(), support::log::level_name(record.level),
                       record.target, record.message);
}

void AppLogger::log(const support::log::Record& record) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::int64_t start = no_start;
    // A failed exchange loads the stored instant into start; a successful one leaves the no_start
    // marker there, which must be replaced before the subtraction.
    if (!start_ns_.compare_exchange_strong(start, now)) {
        // Another record came first; `start` now holds its instant.
    } else {
        start = now;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(now - start));
    // A thread can read the clock first yet lose the exchange, giving a negative difference; it is
    // shown as 0.
    const std::string line = format_log_line(std::max(elapsed, std::chrono::milliseconds(0)), record);
    if (sink_) sink_(line);
}

void install_app_logger(support::log::Facade& facade) {
    if (facade.set_logger(std::make_unique<AppLogger>())) facade.set_max_level(support::log::LevelFilter::debug);
}

void install_stderr_logger_if_asked(const char* variable, support::log::Facade& facade) {
    if (support::environment_setting(variable) != "stderr") return;
    auto logger = std::make_unique<AppLogger>(
        [](std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); });
    if (facade.set_logger(std::move(logger))) facade.set_max_level(support::log::LevelFilter::debug);
}

}  // namespace quorvane::lib
