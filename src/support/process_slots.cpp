/*
 * Keeps a locked list of reset callbacks, which ProcessSlot fills as values are made, and runs
 * them on demand. SlotResets has no reset() itself, so making its own slot does not call back into
 * the registry.
 */
#include "support/process_slots.h"

#include <vector>

namespace quorvane::support {

namespace {

struct SlotResets {
    std::mutex mutex;
    std::vector<std::pair<void (*)(void*), void*>> resets;
};

SlotResets& slot_resets() {
    static constinit ProcessSlot<SlotResets> slot;
    return slot.get();
}

}  // namespace

void detail::register_slot_reset(void (*reset)(void*), void* value) {
    auto& registry = slot_resets();
    std::lock_guard lock(registry.mutex);
    registry.resets.emplace_back(reset, value);
}

void reset_process_slots_for_tests() {
    std::vector<std::pair<void (*)(void*), void*>> resets;
    {
        auto& registry = slot_resets();
        std::lock_guard lock(registry.mutex);
        // Copied, not moved: a slot registers only once, so the list must survive for the next
        // reset.
        resets = registry.resets;
    }
    // Outside the registry's lock: a reset takes its slot's own lock.
    for (const auto& [reset, value] : resets) reset(value);
}

}  // namespace quorvane::support
