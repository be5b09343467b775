#include "os/sim/sim_window_list.h"

namespace quorvane::os::sim {

std::expected<std::vector<WindowHandle>, OsError> SimWindowList::z_order() {
    auto state = desktop_->lock_state();
    if (state->fails("z_order")) return std::unexpected(simulated_failure("z_order"));
    if (state->z_order) return *state->z_order;
    std::vector<WindowHandle> out;
    for (const auto& window : state->windows) out.push_back(window.handle);
    return out;
}

std::uint32_t SimWindowList::process_id(WindowHandle handle) {
    auto state = desktop_->lock_state();
    const SimWindow* window = state->find_window(handle);
    return window ? window->process_id : 0;
}

bool SimWindowList::is_minimized(WindowHandle handle) {
    auto state = desktop_->lock_state();
    const SimWindow* window = state->find_window(handle);
    return window != nullptr && window->minimized;
}

std::uint32_t SimWindowList::current_process_id() { return SimDesktop::program_process_id; }

}  // namespace quorvane::os::sim
