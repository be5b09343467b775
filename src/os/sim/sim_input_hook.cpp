/*
 * Stores the two hook callbacks in the desktop's shared input state and runs queued events through
 * them on the thread that calls the wait loop. The input mutex guards the callbacks, the queue,
 * the counters and the stop flag, and each change made here is announced through one condition
 * variable. Hooks should be installed before events are handled, because an event that finds no
 * hook is still consumed and counted.
 */
#include "os/sim/sim_input_hook.h"

namespace quorvane::os::sim {

std::expected<void, OsError> SimInputHook::install_keyboard_hook(InputCallback callback) {
    // The state lock lasts only for this statement, so it is not held while the input mutex is
    // taken.
    const std::optional<std::uint32_t> error = desktop_->lock_state()->hook_errors.keyboard;
    SimDesktop::Input& input = desktop_->input();
    std::lock_guard lock(input.mutex);
    // Set for a refused hook too, so a thread waiting for the attempt wakes either way; it cannot
    // look before the mutex is released, when the callback is already stored.
    input.keyboard_hook_tried = true;
    input.changed.notify_all();
    if (error)
        return std::unexpected(
            OsError::from_call("SetWindowsHookExA", "SetWindowsHookExA(WH_KEYBOARD_LL) failed", *error));
    input.keyboard_hook = std::move(callback);
    return {};
}

std::expected<void, OsError> SimInputHook::install_mouse_hook(InputCallback callback) {
    const std::optional<std::uint32_t> error = desktop_->lock_state()->hook_errors.mouse;
    SimDesktop::Input& input = desktop_->input();
    std::lock_guard lock(input.mutex);
    // A refused keyboard hook means the mouse hook is never tried.
    input.mouse_hook_tried = true;
    input.changed.notify_all();
    if (error)
        return std::unexpected(
            OsError::from_call("SetWindowsHookExA", "SetWindowsHookExA(WH_MOUSE_LL) failed", *error));
    input.mouse_hook = std::move(callback);
    return {};
}

void SimInputHook::wait_for_messages() {
    SimDesktop::Input& input = desktop_->input();
    std::unique_lock lock(input.mutex);
    while (true) {
        input.changed.wait(lock, [&input] { return input.stopping || !input.pending.empty(); });
        // Stopping is tested before the queue, so events still pending at that point are not
        // delivered.
        if (input.stopping) return;
        InputEvent event = std::move(input.pending.front());
        input.pending.pop_front();
        // A copy, so the call below does not touch the shared callback once the lock is released.
        InputCallback hook = is_mouse_event(event) ? input.mouse_hook : input.keyboard_hook;
        lock.unlock();
        // The hook runs outside the lock, as the system calls it: one event at a time.
        if (hook) hook(event);
        lock.lock();
        // Counted only after the hook has returned, so a thread that sees the new count knows the
        // event's effects are complete.
        ++input.handled;
        input.changed.notify_all();
    }
}

}  // namespace quorvane::os::sim
