// Tasks posted from any thread to a backend's main-thread loop. They run in the order posted, in
// batches: the first task of a batch wakes the loop once (the backend's one primitive here, an
// idle source or a posted message), and the loop then runs every task queued by then.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace quorvane::shell {

class PostedTasks {
  public:
    using Task = std::function<void()>;

    // `wake` (any thread, outside any lock here) makes the loop call run() once, soon.
    explicit PostedTasks(std::function<void()> wake) : wake_(std::move(wake)) {}
    PostedTasks(const PostedTasks&) = delete;
    PostedTasks& operator=(const PostedTasks&) = delete;

    // Any thread.
    void post(Task task);
    // Main thread: runs the tasks queued now, in order. Tasks they post form the next batch, which
    // wakes the loop again.
    void run();

  private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool wake_pending_ = false;
};

}  // namespace quorvane::shell
