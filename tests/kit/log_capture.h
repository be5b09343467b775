// Records what the program logs through the process-wide facade, for tests that check a warning
// or a debug line. The recording logger is installed once per test process, with every level.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/log.h"

namespace quorvane::test {

struct LoggedRecord {
    support::log::Level level;
    std::string target;
    std::string message;
};

class LogCapture {
  public:
    // Sees the records logged from now on.
    LogCapture() : start_(sink().size()) {
        if (!installed()) ADD_FAILURE() << "another logger was installed first; its records cannot be seen";
    }

    [[nodiscard]] std::vector<LoggedRecord> records() const { return sink().since(start_); }
    // The messages of one level and target, in order.
    [[nodiscard]] std::vector<std::string> messages(support::log::Level level, std::string_view target) const {
        std::vector<std::string> out;
        for (const auto& record : records()) {
            if (record.level == level && record.target == target) out.push_back(record.message);
        }
        return out;
    }

  private:
    class Sink final : public support::log::Logger {
      public:
        bool enabled(support::log::Level, std::string_view) const override { return true; }
        void log(const support::log::Record& record) override {
            std::lock_guard lock(mutex_);
            records_.push_back({record.level, std::string(record.target), std::string(record.message)});
        }
        void flush() override {}
        std::size_t size() const {
            std::lock_guard lock(mutex_);
            return records_.size();
        }
        std::vector<LoggedRecord> since(std::size_t start) const {
            std::lock_guard lock(mutex_);
            return {records_.begin() + static_cast<std::ptrdiff_t>(std::min(start, records_.size())), records_.end()};
        }

      private:
        mutable std::mutex mutex_;
        std::vector<LoggedRecord> records_;
    };

    // The sink is kept even when another logger came first (the program's own, when a test of
    // the set-up ran earlier in this process): it then sees nothing, and the capture says so.
    static Sink& sink() {
        static Sink* const kept = [] {
            auto logger = std::make_unique<Sink>();
            Sink* raw = logger.get();
            if (support::log::set_logger(std::move(logger))) {
                support::log::set_max_level(support::log::LevelFilter::trace);
                installed() = true;
                return raw;
            }
            return new Sink();  // never installed, never freed
        }();
        return *kept;
    }
    static bool& installed() {
        static bool value = false;
        return value;
    }

    std::size_t start_;
};

}  // namespace quorvane::test
