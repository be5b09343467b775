/*
 * Checks the logging facade: which calls reach a logger, in what form, and how early the rest are
 * dropped. Most tests build their own Facade and hand it a RecordingLogger, which writes into a
 * vector the test shares, so the records stay readable after the facade has taken the logger.
 * Costly counts its own formatting, so a zero count shows that a record was refused before any
 * text was built. The last test works on the process-wide facade instead and has to put its level
 * back.
 */
#include "support/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Counts how often it is formatted, to show that dropped records are never formatted.
struct Costly {
    // Static, because the formatter sees a const object and the count has to outlive the
    // temporaries. Tests share it, so it is set to 0 before counting.
    static inline std::atomic<int> formatted{0};
};

}  // namespace

// The specialization has to come before the first log call that formats a Costly. Inheriting the
// string_view formatter supplies parse().
template <>
struct fmt::formatter<Costly> : fmt::formatter<std::string_view> {
    auto format(const Costly&, fmt::format_context& ctx) const {
        ++Costly::formatted;
        return fmt::formatter<std::string_view>::format("costly", ctx);
    }
};

namespace quorvane::support::log {
namespace {

struct Seen {
    Level level;
    std::string target;
    std::string message;
    bool operator==(const Seen&) const = default;
};

// The facade takes the logger by unique_ptr, leaving the test no handle to it; results therefore
// leave through the shared vector and the static flush counter.
class RecordingLogger final : public Logger {
  public:
    explicit RecordingLogger(std::shared_ptr<std::vector<Seen>> seen, bool enabled = true)
        : seen_(std::move(seen)), enabled_(enabled) {}
    bool enabled(Level, std::string_view) const override { return enabled_; }
    void log(const Record& record) override {
        std::lock_guard lock(mutex_);
        // Copies the texts into owned strings, so an entry does not depend on the record once the
        // call returns.
        seen_->push_back({record.level, std::string(record.target), std::string(record.message)});
    }
    void flush() override { ++flushes; }
    static inline int flushes = 0;

  private:
    std::shared_ptr<std::vector<Seen>> seen_;
    bool enabled_;
    std::mutex mutex_;
};

TEST(LogFacade, DropsEverythingUntilALoggerAndLevelAreSet) {
    Facade facade;
    Costly::formatted = 0;
    // Here neither a level nor a logger is set; the second call has the level but still no logger.
    facade.log(Level::error, "t", "{}", Costly{});
    facade.set_max_level(LevelFilter::debug);
    facade.log(Level::error, "t", "{}", Costly{});  // still no logger
    EXPECT_EQ(Costly::formatted, 0);

    auto seen = std::make_shared<std::vector<Seen>>();
    ASSERT_TRUE(facade.set_logger(std::make_unique<RecordingLogger>(seen)).has_value());
    facade.log(Level::debug, "quorvane_desktop_lib::session", "step {} of {}", 1, 2);
    EXPECT_EQ(*seen, (std::vector<Seen>{{Level::debug, "quorvane_desktop_lib::session", "step 1 of 2"}}));
}

TEST(LogFacade, MaximumLevelFiltersBeforeFormatting) {
    Facade facade;
    auto seen = std::make_shared<std::vector<Seen>>();
    ASSERT_TRUE(facade.set_logger(std::make_unique<RecordingLogger>(seen)).has_value());
    facade.set_max_level(LevelFilter::debug);
    Costly::formatted = 0;
    facade.log(Level::trace, "t", "{}", Costly{});
    EXPECT_EQ(Costly::formatted, 0);
    EXPECT_TRUE(seen->empty());
    // Four levels at or above debug pass, so the count goes from 0 to 4 and debug ends up at index
    // 3.
    for (Level level : {Level::error, Level::warn, Level::info, Level::debug}) {
        facade.log(level, "t", "{}", Costly{});
    }
    EXPECT_EQ(Costly::formatted, 4);
    ASSERT_EQ(seen->size(), 4u);
    EXPECT_EQ((*seen)[3].level, Level::debug);

    facade.set_max_level(LevelFilter::warn);
    facade.log(Level::info, "t", "x");
    EXPECT_EQ(seen->size(), 4u);
    facade.set_max_level(LevelFilter::off);
    facade.log(Level::error, "t", "x");
    EXPECT_EQ(seen->size(), 4u);
}

TEST(LogFacade, LoggerIsInstalledOnce) {
    Facade facade;
    auto first = std::make_shared<std::vector<Seen>>();
    auto second = std::make_shared<std::vector<Seen>>();
    ASSERT_TRUE(facade.set_logger(std::make_unique<RecordingLogger>(first)).has_value());
    // The refused second logger must not displace the first, which still gets the record below.
    const auto again = facade.set_logger(std::make_unique<RecordingLogger>(second));
    ASSERT_FALSE(again.has_value());
    EXPECT_FALSE(again.error().message.empty());
    facade.set_max_level(LevelFilter::info);
    facade.log(Level::info, "t", "to the first");
    EXPECT_EQ(first->size(), 1u);
    EXPECT_TRUE(second->empty());
}

TEST(LogFacade, EnabledAsksTheLoggerAndFlushReachesIt) {
    Facade facade;
    EXPECT_FALSE(facade.enabled(Level::error, "t"));
    auto seen = std::make_shared<std::vector<Seen>>();
    ASSERT_TRUE(facade.set_logger(std::make_unique<RecordingLogger>(seen, false)).has_value());
    facade.set_max_level(LevelFilter::trace);
    EXPECT_FALSE(facade.enabled(Level::error, "t"));  // the logger said no
    RecordingLogger::flushes = 0;
    facade.flush();
    EXPECT_EQ(RecordingLogger::flushes, 1);
}

TEST(LogFacade, LevelNames) {
    EXPECT_EQ(level_name(Level::error), "ERROR");
    EXPECT_EQ(level_name(Level::warn), "WARN");
    EXPECT_EQ(level_name(Level::info), "INFO");
    EXPECT_EQ(level_name(Level::debug), "DEBUG");
    EXPECT_EQ(level_name(Level::trace), "TRACE");
}

TEST(LogFacade, FreeFunctionsUseTheProcessWideFacade) {
    Facade& process = facade();
    EXPECT_EQ(&process, &facade());
    // Saved and restored because this level belongs to the whole process and would otherwise leak
    // into later tests.
    const LevelFilter before = max_level();
    set_max_level(LevelFilter::warn);
    EXPECT_EQ(process.max_level(), LevelFilter::warn);
    process.set_max_level(LevelFilter::trace);
    EXPECT_EQ(max_level(), LevelFilter::trace);
    set_max_level(before);
}

}  // namespace
}  // namespace quorvane::support::log
