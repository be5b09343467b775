// Which thread is running: the main-thread mark and test, and the current thread's name. Apart
// from support/threads so that the panic report, which names the thread, needs nothing of the
// thread wrapper that catches panics.
#pragma once

#include <optional>
#include <string>
#include <thread>

namespace quorvane::support::threads {

// Names one running thread: equal only for the same thread; a default one names no thread.
using ThreadId = std::thread::id;
// The calling thread's id.
[[nodiscard]] ThreadId current_thread_id();

// Records the calling thread as the main thread. The program calls it first thing in main, before
// any other thread exists; later calls are ignored.
void mark_main_thread();
// Whether the caller is the thread that called mark_main_thread (false before any such call).
[[nodiscard]] bool is_main_thread();
// The calling thread's own name when it was given one (spawn's name), else "main" on the main
// thread, else none.
[[nodiscard]] std::optional<std::string> current_thread_name();

namespace detail {
// Sets the name current_thread_name reports for the calling thread.
void set_own_thread_name(std::string name);
}  // namespace detail

}  // namespace quorvane::support::threads
