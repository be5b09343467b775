#include "shell/backend.h"

namespace quorvane::shell {

bool Backend::on_main_thread() const { return main_thread_.load() == std::this_thread::get_id(); }

void Backend::quit(int code) {
    post_impl([this, code] { quit_impl(code); });
}

int Backend::run_loop(Task on_ready) {
    main_thread_.store(std::this_thread::get_id());
    const int code = run_loop_impl(std::move(on_ready));
    main_thread_.store(std::thread::id{});
    return code;
}

}  // namespace quorvane::shell
