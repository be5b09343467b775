// Installs a panic hook that records every report, and restores the previous hook afterwards.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/panic.h"
#include "support/threads.h"

namespace quorvane::support::testing {

struct PanicReport {
    std::optional<std::string> thread_name;
    std::optional<std::string> message;
    std::string file;
    unsigned line = 0;
};

// The hook holds a pointer to this object, so it can be neither copied nor moved. Nested captures
// must end in reverse order, or a hook to a dead one is put back.
class PanicCapture {
  public:
    PanicCapture() {
        previous_ = set_panic_hook([this](const PanicInfo& info) {
            // Built inside the hook because the thread name is that of the panicking thread; texts
            // are copied to outlive the call.
            PanicReport report{threads::current_thread_name(),
                               info.message ? std::optional<std::string>(*info.message) : std::nullopt,
                               info.location.file_name(), info.location.line()};
            std::lock_guard lock(mutex_);
            reports_.push_back(std::move(report));
        });
    }
    ~PanicCapture() { set_panic_hook(std::move(previous_)); }
    PanicCapture(const PanicCapture&) = delete;
    PanicCapture& operator=(const PanicCapture&) = delete;

    // Returns a copy taken under the lock, since other threads may still be adding.
    std::vector<PanicReport> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

  private:
    PanicHook previous_;
    mutable std::mutex mutex_;
    std::vector<PanicReport> reports_;
};

}  // namespace quorvane::support::testing
