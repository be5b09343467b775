/*
 * Queues tasks under a mutex, waking the runner once per batch; run() swaps the queue out first,
 * so a running task can post more.
 */
#include "shell/posted_tasks.h"

namespace quorvane::shell {

void PostedTasks::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (wake_pending_) return;
        wake_pending_ = true;
    }
    wake_();
}

void PostedTasks::run() {
    std::deque<Task> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
        wake_pending_ = false;
    }
    for (auto& task : batch) task();
}

}  // namespace quorvane::shell
