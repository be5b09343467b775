/*
 * Remembers which thread is inside run_loop(), which is what on_main_thread() compares against,
 * and turns quit() into a posted task.
 */
#include "shell/backend.h"

namespace quorvane::shell {

bool Backend::on_main_thread() const { return main_thread_.load() == support::threads::current_thread_id(); }

void Backend::quit(int code) {
    post_impl([this, code] { quit_impl(code); });
}

int Backend::run_loop(Task on_ready) {
    main_thread_.store(support::threads::current_thread_id());
    const int code = run_loop_impl(std::move(on_ready));
    main_thread_.store(support::threads::ThreadId{});
    return code;
}

}  // namespace quorvane::shell
