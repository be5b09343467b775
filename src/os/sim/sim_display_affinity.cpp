/*
 * Remembers the affinity and the interior inset given to each window in maps of the shared desktop
 * state, keyed by window. The methods that use those maps hold the state lock while they do, and
 * where a failure can be scripted it is tested before the map is touched. The extended style is a
 * constant and reads no state.
 */
#include "os/sim/sim_display_affinity.h"

namespace quorvane::os::sim {

std::expected<void, OsError> SimDisplayAffinity::set_display_affinity(NativeWindow window, std::uint32_t affinity) {
    auto state = desktop_->lock_state();
    // 5: ERROR_ACCESS_DENIED, what the system answers for a window it will not exclude.
    if (state->fails("set_affinity"))
        return std::unexpected(
            OsError::from_call("SetWindowDisplayAffinity", "SetWindowDisplayAffinity failed: access denied", 5));
    state->affinities[window] = affinity;
    return {};
}

std::expected<std::uint32_t, OsError> SimDisplayAffinity::display_affinity(NativeWindow window) {
    auto state = desktop_->lock_state();
    if (state->fails("get_affinity")) return std::unexpected(simulated_failure("get_affinity"));
    const auto it = state->affinities.find(window);
    // A window that was never given an affinity reads as affinity_none, not as an error.
    return it == state->affinities.end() ? affinity_none : it->second;
}

std::expected<std::uint32_t, OsError> SimDisplayAffinity::extended_style(NativeWindow) {
    // WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE:
    // what an always-on-top, click-through overlay carries.
    return 0x08000000u | 0x00080000u | 0x00000080u | 0x00000020u | 0x00000008u;
}

std::expected<void, OsError> SimDisplayAffinity::exclude_interior(NativeWindow window, std::uint32_t inset) {
    auto state = desktop_->lock_state();
    state->interiors[window] = inset;
    return {};
}

}  // namespace quorvane::os::sim
