/*
 * Runs serve() on its own thread from start() until the first release(), which stops and joins it;
 * later calls return at once.
 */
#include "shell/handover_listener.h"

namespace quorvane::shell::native {

Result<void> HandoverListener::start() {
    auto thread = support::threads::spawn({.name = "single-instance", .stack_size = std::nullopt}, [this] { serve(); });
    if (!thread) return fail(ErrorKind::os, thread.error().message);
    thread_.emplace(std::move(*thread));
    return {};
}

void HandoverListener::release() {
    std::lock_guard lock(release_mutex_);
    if (released_) return;
    released_ = true;
    // Set before wake(), so the woken thread can already see it.
    stopping_.store(true);
    wake();
    // Empty if start() failed or never ran; close() still follows.
    if (thread_) {
        (void)thread_->join();
        thread_.reset();
    }
    // After the join, so serve() has already returned.
    close();
}

}  // namespace quorvane::shell::native
