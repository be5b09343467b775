// The headless shell's main-thread loop: tasks posted from any thread run in order on the thread
// that runs the loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace quorvane::shell::headless {

class HeadlessTaskLoop {
  public:
    using Task = std::function<void()>;

    // Runs `on_ready`, then every posted task until quit; returns quit's code. Tasks still queued
    // then are dropped, and so is every task posted later.
    int run(Task on_ready);
    // Any thread.
    void post(Task task);
    // Any thread; the first code wins.
    void quit(int code);

    // For tests that drive the loop without running it: runs every queued task on the calling
    // thread, tasks the run posts included, until none is left. Returns how many ran.
    std::size_t pump_until_idle();

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool quit_ = false;
    bool ended_ = false;
    int exit_code_ = 0;
};

}  // namespace quorvane::shell::headless
