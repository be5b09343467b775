/*
 * Combines two pieces of state into the answer of current_thread_name: a process-wide main-thread
 * id, written once and published through an atomic flag, and a name held per thread, which wins
 * over "main".
 */
#include "support/thread_identity.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace quorvane::support::threads {

namespace {

std::once_flag main_once;
std::atomic<bool> main_marked{false};
ThreadId main_id;

thread_local std::optional<std::string> own_name;

}  // namespace

void mark_main_thread() {
    std::call_once(main_once, [] {
        main_id = current_thread_id();
        main_marked.store(true, std::memory_order_release);
    });
}

ThreadId current_thread_id() { return std::this_thread::get_id(); }

// The flag is tested first: its acquire load pairs with the release store in mark_main_thread, so
// main_id is read only once it has been fully written.
bool is_main_thread() { return main_marked.load(std::memory_order_acquire) && current_thread_id() == main_id; }

std::optional<std::string> current_thread_name() {
    if (own_name) return own_name;
    if (is_main_thread()) return "main";
    return std::nullopt;
}

namespace detail {

void set_own_thread_name(std::string name) { own_name = std::move(name); }

}  // namespace detail

}  // namespace quorvane::support::threads
