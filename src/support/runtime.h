// The asynchronous runtime: a pool of worker threads for tasks (which may block, e.g. on HTTP),
// a pool for CPU-bound blocking work (encoding), task handles to wait on or drop, and a
// `Notifier` that wakes every current waiter. Sleeps are the program clock's (support/clock.h).
//
// Tasks are ordinary functions run to their end on a pool thread. The worker pool starts a new
// thread whenever every thread is busy (up to a high limit), so a task that blocks never holds up
// another; idle threads end after a while. A panic or escaping exception in a task is reported
// through the panic hook, ends only that task, and shows as `Panicked` to whoever joins it.
//
// The limits of bounded waits (and the pools' keep-alive) are real time on the steady clock: they
// bound how long a thread waits for a wake. A deadline of the program's own is read from the
// program clock between such waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "support/panic.h"

namespace quorvane::support::runtime {

using WaitLimit = std::chrono::steady_clock::duration;

// Wakes every thread waiting at the moment of `notify_waiters`; a wake with nobody waiting is not
// remembered. Waits can be bounded.
//
// To not miss a wake between checking a condition and waiting, take a `Listener` before the
// check and wait on it: the wait then ends at once if a wake came after the listener was taken.
class Notifier {
  public:
    class Listener {
      private:
        friend class Notifier;
        explicit Listener(std::uint64_t generation) : generation_(generation) {}
        std::uint64_t generation_;
    };

    Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    void notify_waiters();

    [[nodiscard]] Listener listen() const;
    // Until the next wake.
    void wait();
    // Until the next wake or the time limit; true when woken, false when the time ran out.
    bool wait_for(WaitLimit limit);
    // The same, counting wakes from the moment `listener` was taken.
    void wait(Listener listener);
    bool wait_for(Listener listener, WaitLimit limit);
    bool wait_until(Listener listener, std::chrono::steady_clock::time_point deadline);

  private:
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    std::uint64_t generation_ = 0;
};

namespace detail {

template <class T>
struct TaskState {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<std::expected<T, Panicked>> result;

    void finish(std::expected<T, Panicked> outcome) {
        {
            std::lock_guard lock(mutex);
            result.emplace(std::move(outcome));
        }
        finished.notify_all();
    }
};

class Pool;

}  // namespace detail

// The handle of a spawned task. Dropping it detaches the task, which runs to its end.
template <class T>
class Task {
  public:
    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;

    // Waits for the task's end: its result, or Panicked. Call at most once.
    std::expected<T, Panicked> join() {
        std::unique_lock lock(state_->mutex);
        state_->finished.wait(lock, [&] { return state_->result.has_value(); });
        return std::move(*state_->result);
    }
    // Waits at most `limit` for the task's end: the outcome as join() gives it, or none when the
    // time ran out (the task goes on and can still be joined).
    std::optional<std::expected<T, Panicked>> join_for(WaitLimit limit) {
        std::unique_lock lock(state_->mutex);
        if (!state_->finished.wait_for(lock, limit, [&] { return state_->result.has_value(); })) {
            return std::nullopt;
        }
        return std::move(*state_->result);
    }
    // Whether the task has ended; waits at most `limit` for that.
    [[nodiscard]] bool wait_for(WaitLimit limit) const {
        std::unique_lock lock(state_->mutex);
        return state_->finished.wait_for(lock, limit, [&] { return state_->result.has_value(); });
    }
    [[nodiscard]] bool is_finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->result.has_value();
    }

  private:
    friend class Runtime;
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::TaskState<T>> state_;
};

struct RuntimeOptions {
    std::string worker_thread_name = "runtime-worker";
    // Tasks may block, so the pool may grow large; it shrinks again when idle.
    std::size_t max_worker_threads = 512;
    std::string blocking_thread_name = "runtime-blocking";
    // CPU-bound work: no more threads than the machine runs at once (0 = that number).
    std::size_t max_blocking_threads = 0;
    // How long an idle thread waits for work before it ends.
    WaitLimit keep_alive = std::chrono::seconds(10);
    std::size_t stack_size = 2 * 1024 * 1024;
};

class Runtime {
  public:
    explicit Runtime(RuntimeOptions options = {});
    // Shuts down (see shutdown).
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `body` as a task on the worker pool.
    template <class F>
    auto spawn(F body) -> Task<std::invoke_result_t<F&>> {
        return submit(worker_pool_, std::move(body));
    }
    // Runs `body` on the blocking pool (CPU-bound work that must not occupy a worker).
    template <class F>
    auto spawn_blocking(F body) -> Task<std::invoke_result_t<F&>> {
        return submit(blocking_pool_, std::move(body));
    }

    // Lets every queued and running task finish (tasks they spawn meanwhile included), then ends
    // the threads. Spawning after that panics, and so does shutting down from one of its tasks.
    void shutdown();

  private:
    template <class F>
    auto submit(const std::shared_ptr<detail::Pool>& pool, F body) -> Task<std::invoke_result_t<F&>> {
        using T = std::invoke_result_t<F&>;
        auto state = std::make_shared<detail::TaskState<T>>();
        enqueue(pool, [state, body = std::move(body)]() mutable { state->finish(catch_panic(body)); });
        return Task<T>(std::move(state));
    }
    static void enqueue(const std::shared_ptr<detail::Pool>& pool, std::move_only_function<void()> job);

    std::shared_ptr<detail::Pool> worker_pool_;
    std::shared_ptr<detail::Pool> blocking_pool_;
};

// The process-wide runtime, made on first use with the default options and never destroyed (its
// threads never delay the process's exit).
[[nodiscard]] Runtime& runtime();

}  // namespace quorvane::support::runtime
