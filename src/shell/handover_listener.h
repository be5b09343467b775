// The running instance's side of a single-instance claim, the same on every system: the thread
// "single-instance" that takes later starts' hand-overs, and a release that happens once. A
// system's half (shell/posix/, shell/win32/) gives only the listening itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/native.h"
#include "support/threads.h"

namespace quorvane::shell::native {

// The longest hand-over line a later start may send, and the line it is answered once its
// hand-over was taken.
inline constexpr std::size_t max_handover_bytes = std::size_t{1} << 20;
inline constexpr std::string_view handover_taken = "ok";
// How long the running instance waits for one connection's line, and how many connections it
// waits for at once (the oldest gives way to a new one). Each is served on its own.
inline constexpr std::chrono::milliseconds handover_read_limit{2000};
inline constexpr std::size_t max_pending_handovers = 32;
// How long a later start waits for its line to be taken and answered, on each of its two tries.
inline constexpr std::chrono::milliseconds handover_answer_limit{5000};

class HandoverListener : public InstanceGuard {
  public:
    // Ends the thread, then gives the claim back; once, whichever call comes first. Any thread.
    void release() final;

  protected:
    explicit HandoverListener(HandoverCallback callback) : callback_(std::move(callback)) {}
    // A system's half calls release() first thing in its destructor, while its parts still exist.
    ~HandoverListener() override = default;

    // Starts the thread, which runs serve().
    [[nodiscard]] Result<void> start();
    // On the thread: release() has begun; serve() returns as soon as it sees this.
    [[nodiscard]] bool stopping() const { return stopping_.load(); }
    // On the thread: one hand-over, for the callback.
    void pass_on(std::string message) { callback_(std::move(message)); }

    // The system's part. serve(): on the thread, takes hand-overs until stopping(). wake(): makes
    // a wait of serve() end (release() calls it once stopping() holds). close(): gives the claim
    // back, once the thread has ended.
    virtual void serve() = 0;
    virtual void wake() = 0;
    virtual void close() = 0;

  private:
    HandoverCallback callback_;
    std::atomic<bool> stopping_{false};
    std::mutex release_mutex_;
    bool released_ = false;
    std::optional<support::threads::JoinHandle<void>> thread_;
};

}  // namespace quorvane::shell::native
