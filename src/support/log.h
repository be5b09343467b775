// The logging facade: every module logs through it with a level, its target and a message; the
// program installs one logger for the whole process.
//
// Records above the maximum level (off until set) are dropped before their message is formatted,
// and so is every record while no logger is installed.
//
//   support::log::debug("quorvane_desktop_lib::session", "step {} uploaded", index);
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::support::log {

// From the most to the least severe.
enum class Level : std::uint8_t { error = 1, warn, info, debug, trace };
// The most verbose level that passes; `off` passes nothing.
enum class LevelFilter : std::uint8_t { off = 0, error, warn, info, debug, trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
[[nodiscard]] std::string_view level_name(Level level);

// A record as the logger receives it; its views live only during the call.
struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

// The logger behind the facade. Called from any thread, possibly at once.
class Logger {
  public:
    virtual ~Logger() = default;
    [[nodiscard]] virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void log(const Record& record) = 0;
    virtual void flush() = 0;
};

struct SetLoggerError {
    std::string message;
};

// The facade's state: one logger, installed once, and the maximum level. The process has one
// (`facade()`, behind the free functions below); tests may make their own.
class Facade {
  public:
    Facade() = default;
    ~Facade();
    Facade(const Facade&) = delete;
    Facade& operator=(const Facade&) = delete;

    // Installs the logger; fails (and drops `logger`) when one is installed already.
    std::expected<void, SetLoggerError> set_logger(std::unique_ptr<Logger> logger);
    void set_max_level(LevelFilter filter) {
        max_level_.store(static_cast<std::uint8_t>(filter), std::memory_order_relaxed);
    }
    [[nodiscard]] LevelFilter max_level() const {
        return static_cast<LevelFilter>(max_level_.load(std::memory_order_relaxed));
    }
    // Whether a record of `level` would reach the logger's `log` (level and logger checks only).
    [[nodiscard]] bool passes(Level level) const {
        return static_cast<std::uint8_t>(level) <= max_level_.load(std::memory_order_relaxed) &&
               logger_.load(std::memory_order_acquire) != nullptr;
    }
    // passes(), and the logger's own `enabled`.
    [[nodiscard]] bool enabled(Level level, std::string_view target) const;

    template <class... Args>
    void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
        if (!passes(level)) return;
        const std::string message = fmt::format(format, std::forward<Args>(args)...);
        write(Record{level, target, message});
    }
    void flush();

  private:
    void write(const Record& record);

    std::atomic<std::uint8_t> max_level_{static_cast<std::uint8_t>(LevelFilter::off)};
    std::atomic<Logger*> logger_{nullptr};
};

// The process-wide facade; never destroyed, so logging works until the process ends.
[[nodiscard]] Facade& facade();

inline std::expected<void, SetLoggerError> set_logger(std::unique_ptr<Logger> logger) {
    return facade().set_logger(std::move(logger));
}
inline void set_max_level(LevelFilter filter) { facade().set_max_level(filter); }
[[nodiscard]] inline LevelFilter max_level() { return facade().max_level(); }
[[nodiscard]] inline bool enabled(Level level, std::string_view target) { return facade().enabled(level, target); }
inline void flush() { facade().flush(); }

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    facade().log(level, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    facade().log(Level::error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    facade().log(Level::warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    facade().log(Level::info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    facade().log(Level::debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    facade().log(Level::trace, target, format, std::forward<Args>(args)...);
}

}  // namespace quorvane::support::log
