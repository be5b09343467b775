/*
 * Runs queued jobs on two thread pools and wakes waiting threads by a counter. Runtime passes a
 * job to Pool::submit, which queues it and starts a thread when the idle ones cannot cover the
 * queue; run_worker takes jobs in order until the pool stops or it has idled too long. A pool's
 * queue, counts and flags are guarded by its one mutex, which is released while a job runs.
 * Shutdown waits for the queue to empty and the last thread to leave, and only then refuses new
 * jobs.
 */
#include "support/runtime.h"

#include <deque>

#include "support/process_slots.h"
#include "support/threads.h"

namespace quorvane::support::runtime {

// ---------------------------------------------------------------------------------------------
// Notifier

void Notifier::notify_waiters() {
    // Notified under the lock: a woken waiter may destroy the notifier as soon as it can lock.
    std::lock_guard lock(mutex_);
    ++generation_;
    woken_.notify_all();
}

Notifier::Listener Notifier::listen() const {
    std::lock_guard lock(mutex_);
    return Listener(generation_);
}

void Notifier::wait() { wait(listen()); }

bool Notifier::wait_for(WaitLimit limit) { return wait_for(listen(), limit); }

void Notifier::wait(Listener listener) {
    std::unique_lock lock(mutex_);
    // The counter is compared before sleeping, so a wake since the listener was taken ends the
    // wait at once, and a spurious wake does not end it. A listener taken at 4 returns as soon as
    // the counter is 5.
    woken_.wait(lock, [&] { return generation_ != listener.generation_; });
}

bool Notifier::wait_for(Listener listener, WaitLimit limit) {
    return wait_until(listener, std::chrono::steady_clock::now() + limit);
}

bool Notifier::wait_until(Listener listener, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return woken_.wait_until(lock, deadline, [&] { return generation_ != listener.generation_; });
}

// ---------------------------------------------------------------------------------------------
// Pools

namespace detail {

class Pool {
  public:
    Pool(std::string thread_name, std::size_t max_threads, WaitLimit keep_alive, std::size_t stack_size)
        : thread_name_(std::move(thread_name)),
          max_threads_(max_threads),
          keep_alive_(keep_alive),
          stack_size_(stack_size) {}

    static void submit(const std::shared_ptr<Pool>& pool, std::move_only_function<void()> job);
    void shutdown();

  private:
    static void run_worker(const std::shared_ptr<Pool>& pool);

    const std::string thread_name_;
    const std::size_t max_threads_;
    const WaitLimit keep_alive_;
    const std::size_t stack_size_;

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable drained_;
    std::deque<std::move_only_function<void()>> queue_;
    // Threads started or about to start; never above max_threads_.
    std::size_t threads_ = 0;
    // Threads inside the timed wait, including those notified that have not yet retaken the lock.
    std::size_t idle_ = 0;
    // Set when shutdown begins. Jobs are still accepted, since running tasks may submit more.
    bool stopping_ = false;
    // Set once the pool has drained; from then on submit() panics.
    bool stopped_ = false;
};

namespace {
// The pool whose worker the calling thread is, if any.
thread_local const Pool* current_pool = nullptr;
}  // namespace

void Pool::submit(const std::shared_ptr<Pool>& pool, std::move_only_function<void()> job) {
    std::unique_lock lock(pool->mutex_);
    if (pool->stopped_) panic("task spawned on a runtime that was shut down");
    pool->queue_.push_back(std::move(job));
    if (pool->idle_ > 0) pool->work_.notify_one();
    // Compares with the queue's length because a notified thread still counts as idle. With one
    // idle thread, a first job starts nothing, but a second one pushed before it wakes makes 2 > 1
    // and starts a thread.
    if (pool->queue_.size() <= pool->idle_ || pool->threads_ >= pool->max_threads_) return;

    // Counted before unlocking, so that concurrent submits respect the limit and shutdown() waits
    // for this thread.
    ++pool->threads_;
    lock.unlock();
    auto started = threads::spawn(threads::SpawnOptions{.name = pool->thread_name_, .stack_size = pool->stack_size_},
                                  [pool] { run_worker(pool); });
    if (started) return;  // the handle is dropped: the thread is detached

    lock.lock();
    --pool->threads_;
    if (pool->threads_ > 0) return;  // a running thread will take the job
    pool->queue_.clear();
    pool->drained_.notify_all();
    lock.unlock();
    panic("failed to spawn {} thread: {}", pool->thread_name_, started.error().message);
}

// The caller's shared_ptr keeps the pool alive for this detached thread, even when the Runtime
// lets go of it right after drained_ is notified.
void Pool::run_worker(const std::shared_ptr<Pool>& pool) {
    current_pool = pool.get();
    std::unique_lock lock(pool->mutex_);
    for (;;) {
        if (!pool->queue_.empty()) {
            auto job = std::move(pool->queue_.front());
            pool->queue_.pop_front();
            lock.unlock();
            job();          // never throws: the task wrapper catches panics and exceptions
            job = nullptr;  // release the task's captures outside the lock
            lock.lock();
            continue;
        }
        // Checked only with an empty queue, so jobs queued before or during shutdown still run.
        if (pool->stopping_) break;
        ++pool->idle_;
        const bool woken =
            pool->work_.wait_for(lock, pool->keep_alive_, [&] { return !pool->queue_.empty() || pool->stopping_; });
        --pool->idle_;
        // The wait re-checks its condition at the timeout, under the lock, so a job that arrived
        // just then is not left behind.
        if (!woken) break;  // idle for too long
    }
    --pool->threads_;
    if (pool->threads_ == 0) pool->drained_.notify_all();
    current_pool = nullptr;
}

void Pool::shutdown() {
    // The wait below would never end, as it needs the calling worker itself to leave.
    if (current_pool == this) panic("runtime shut down from one of its own tasks");
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    // Holds at once on a drained pool, so the destructor may follow an explicit shutdown().
    drained_.wait(lock, [&] { return threads_ == 0 && queue_.empty(); });
    stopped_ = true;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Runtime

Runtime::Runtime(RuntimeOptions options) {
    std::size_t blocking = options.max_blocking_threads;
    if (blocking == 0) blocking = threads::usable_cores();
    // At least one worker: with a limit of 0, submit() would queue jobs that no thread ever takes.
    worker_pool_ =
        std::make_shared<detail::Pool>(options.worker_thread_name, std::max<std::size_t>(1, options.max_worker_threads),
                                       options.keep_alive, options.stack_size);
    blocking_pool_ =
        std::make_shared<detail::Pool>(options.blocking_thread_name, blocking, options.keep_alive, options.stack_size);
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    // Workers first: their tasks may still hand work to the blocking pool.
    worker_pool_->shutdown();
    blocking_pool_->shutdown();
}

void Runtime::enqueue(const std::shared_ptr<detail::Pool>& pool, std::move_only_function<void()> job) {
    detail::Pool::submit(pool, std::move(job));
}

Runtime& runtime() {
    static constinit ProcessSlot<Runtime> process_runtime;
    return process_runtime.get();
}

}  // namespace quorvane::support::runtime
