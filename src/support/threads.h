// Named threads with a chosen stack size; with them the current thread's name and the main-thread
// test (support/thread_identity.h).
//
// Every thread started here runs its body inside `catch_panic`: a panic, or an exception that
// escapes the body (reported through the panic hook), ends that thread only; `join` then reports
// `Panicked`. Dropping a `JoinHandle` detaches the thread, which runs on.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "support/panic.h"
#include "support/thread_identity.h"

namespace quorvane::support::threads {

// How many cores the process may run on (its CPU affinity, e.g. under `taskset`), at least 1.
[[nodiscard]] std::size_t usable_cores();

struct SpawnOptions {
    // The thread's own name; also given to the OS (shortened to what the OS allows).
    std::optional<std::string> name = std::nullopt;
    // Stack size in bytes (rounded up to what the OS requires); none for the OS default.
    std::optional<std::size_t> stack_size = std::nullopt;
};

// Why a thread could not be started, with the failing call's name and native code.
struct SpawnError {
    std::string message;
};

namespace detail {

// The OS thread behind a JoinHandle. Destroying an unjoined one detaches it.
class NativeThread {
  public:
    virtual ~NativeThread() = default;
    virtual void join() = 0;
};

// Starts `entry` on a new OS thread (implemented per OS).
[[nodiscard]] std::expected<std::unique_ptr<NativeThread>, SpawnError> start_native_thread(
    std::optional<std::size_t> stack_size, std::move_only_function<void()> entry);
// Gives the calling thread's OS-level name (implemented per OS; best effort).
void set_native_thread_name(std::string_view name);

template <class T>
struct ThreadResult {
    std::optional<std::expected<T, Panicked>> value;
    std::atomic<bool> finished{false};
};

}  // namespace detail

template <class T>
class JoinHandle {
  public:
    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&&) noexcept = default;

    // Waits for the thread to end; its body's result, or Panicked. Call at most once.
    std::expected<T, Panicked> join() {
        thread_->join();
        return std::move(*result_->value);
    }
    // Whether the body has ended (its result is ready for join).
    [[nodiscard]] bool is_finished() const { return result_->finished.load(std::memory_order_acquire); }
    [[nodiscard]] const std::optional<std::string>& name() const { return name_; }

  private:
    template <class F>
    friend auto spawn(SpawnOptions options, F body) -> std::expected<JoinHandle<std::invoke_result_t<F&>>, SpawnError>;
    JoinHandle(std::unique_ptr<detail::NativeThread> thread, std::shared_ptr<detail::ThreadResult<T>> result,
               std::optional<std::string> name)
        : thread_(std::move(thread)), result_(std::move(result)), name_(std::move(name)) {}

    std::unique_ptr<detail::NativeThread> thread_;
    std::shared_ptr<detail::ThreadResult<T>> result_;
    std::optional<std::string> name_;
};

// Starts `body` on a new thread with the given name and stack size.
template <class F>
auto spawn(SpawnOptions options, F body) -> std::expected<JoinHandle<std::invoke_result_t<F&>>, SpawnError> {
    using T = std::invoke_result_t<F&>;
    auto result = std::make_shared<detail::ThreadResult<T>>();
    auto entry = [result, name = options.name, body = std::move(body)]() mutable {
        if (name) {
            detail::set_own_thread_name(*name);
            detail::set_native_thread_name(*name);
        }
        result->value.emplace(catch_panic(body));
        result->finished.store(true, std::memory_order_release);
    };
    auto thread = detail::start_native_thread(options.stack_size, std::move(entry));
    if (!thread) return std::unexpected(std::move(thread.error()));
    return JoinHandle<T>(std::move(*thread), std::move(result), std::move(options.name));
}

}  // namespace quorvane::support::threads
