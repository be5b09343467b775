/*
 * Runs posted tasks one at a time in the order posted. The mutex guards the queue and the flags
 * but is not held while a task runs, so a task may itself call post or quit.
 */
#include "shell/headless/headless_task_loop.h"

namespace quorvane::shell::headless {

int HeadlessTaskLoop::run(Task on_ready) {
    on_ready();
    while (true) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
            // Checked before the queue: after quit no further task starts, even if some are
            // waiting.
            if (quit_) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        dropped.swap(tasks_);
    }
    // Dropped here, outside the lock: a waiting query learns the loop has ended.
    dropped.clear();
    return exit_code_;
}

void HeadlessTaskLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (!ended_) {
            tasks_.push_back(std::move(task));
            wake_.notify_one();
            return;
        }
    }
    // The loop has ended: the task is dropped (outside the lock).
}

void HeadlessTaskLoop::quit(int code) {
    std::lock_guard lock(mutex_);
    // With quit(3) and then quit(0), the code stays 3.
    if (!quit_) exit_code_ = code;
    quit_ = true;
    wake_.notify_one();
}

std::size_t HeadlessTaskLoop::pump_until_idle() {
    std::size_t ran = 0;
    while (true) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return ran;
            // Moved out before the lock is released, because the task may post and so change the
            // queue.
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        ++ran;
    }
}

}  // namespace quorvane::shell::headless
