#include "listener/input_listener.h"

#include <atomic>
#include <memory>
#include <variant>

#include <fmt/format.h>

#include "support/clock.h"
#include "support/log.h"
#include "support/panic.h"
#include "support/process_slots.h"
#include "support/threads.h"

namespace quorvane::listener {

namespace {

// Set by the first start_input_listener; the listener runs at most once per process, so no reset
// for tests clears it.
std::atomic<bool>& listener_started() {
    static constinit support::ProcessSlot<std::atomic<bool>> slot;
    return slot.get();
}

std::string hook_error_text(std::string_view hook, const os::OsError& error) {
    return fmt::format("{} hook error (code {}): {}", hook, error.code, error.message);
}

}  // namespace

LastMousePosition& last_mouse_position() {
    static constinit support::ProcessSlot<LastMousePosition> slot;
    return slot.get();
}

void forward_input_event(const os::InputEvent& event, const ListenerCallback& callback) {
    if (const auto* move = std::get_if<os::MouseMove>(&event.kind)) {
        callback.position->store({move->x, move->y});
        return;
    }
    if (const auto* press = std::get_if<os::ButtonPress>(&event.kind);
        press && press->button == os::MouseButton::left) {
        const MousePosition at = callback.position->load();
        // A receiver that is gone drops the press without a word.
        (void)callback.sender.send(ClickEvent{at.x, at.y, support::clock::now()});
    }
    // Key events, releases, other buttons and the wheel are ignored.
}

void listener_thread_main(os::InputHook& hook, ListenerCallback callback) {
    // Both hooks share the one stored callback for the rest of the process.
    auto stored = std::make_shared<const ListenerCallback>(std::move(callback));
    auto procedure = [stored](const os::InputEvent& event) { forward_input_event(event, *stored); };
    if (auto keyboard = hook.install_keyboard_hook(procedure); !keyboard) {
        support::log::error(log_target, "global mouse listener failed: {}",
                            hook_error_text("keyboard", keyboard.error()));
        return;
    }
    // A failure here leaves the keyboard hook installed, as the system does.
    if (auto mouse = hook.install_mouse_hook(procedure); !mouse) {
        support::log::error(log_target, "global mouse listener failed: {}", hook_error_text("mouse", mouse.error()));
        return;
    }
    hook.wait_for_messages();
}

void start_input_listener(std::shared_ptr<os::InputHook> hook, ClickSender sender) {
    if (listener_started().exchange(true)) return;
    ListenerCallback callback{std::move(sender), &last_mouse_position()};
    auto thread = support::threads::spawn({.name = "mouse-listener"},
                                          [hook = std::move(hook), callback = std::move(callback)]() mutable {
                                              listener_thread_main(*hook, std::move(callback));
                                          });
    if (!thread) support::panic("failed to spawn mouse listener thread: {}", thread.error().message);
    // Not joined: the listener runs until the process ends.
}

}  // namespace quorvane::listener
