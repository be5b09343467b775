// The program's process-wide state: the signed-in account, the pending sign-in, the armed-record
// flag, the selector's display, the last mouse position, the frame budget, the API client, ...
// Each lives in one of two slots, private to the .cpp of the module it belongs to, behind the
// module's accessor function:
//  - OnceSlot<T>: a value start-up publishes once (the identity, the app version); readers need no
//    lock, and it never changes again.
//  - ProcessSlot<T>: everything else; made on first use and guarded by its own type (a mutex or
//    an atomic inside T, or T is thread-safe). A T with `reset()` holds state a test can leave
//    behind; reset_process_slots_for_tests() puts every such slot made so far back as made.
// Neither is ever destroyed, so a thread still running while the process ends never meets a
// destroyed value; both are constant-initialised, so no order of start-up can see one unmade.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvane::support {

template <class T>
class OnceSlot {
  public:
    constexpr OnceSlot() = default;
    OnceSlot(const OnceSlot&) = delete;
    OnceSlot& operator=(const OnceSlot&) = delete;

    // False (and the first value kept) when the slot was already set.
    bool set(T value) {
        auto fresh = std::make_unique<T>(std::move(value));
        const T* expected = nullptr;
        if (!value_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return false;
        fresh.release();
        return true;
    }
    // Null while the slot is empty.
    [[nodiscard]] const T* get() const { return value_.load(std::memory_order_acquire); }

  private:
    std::atomic<const T*> value_{nullptr};
};

namespace detail {
void register_slot_reset(void (*reset)(void*), void* value);
}

template <class T>
class ProcessSlot {
  public:
    using Make = T* (*)();
    constexpr ProcessSlot() : make_([] { return new T(); }) {}
    // `make` builds the value (with new) on first use.
    constexpr explicit ProcessSlot(Make make) : make_(make) {}
    ProcessSlot(const ProcessSlot&) = delete;
    ProcessSlot& operator=(const ProcessSlot&) = delete;

    [[nodiscard]] T& get() {
        std::call_once(once_, [this] {
            value_ = make_();
            if constexpr (requires(T & value) { value.reset(); })
                detail::register_slot_reset([](void* value) { static_cast<T*>(value)->reset(); }, value_);
        });
        return *value_;
    }

  private:
    Make make_;
    std::once_flag once_;
    T* value_ = nullptr;
};

// Resets every ProcessSlot made so far whose value has `reset()`, in the order they were made.
// For the test kit, between tests; the program never calls it.
void reset_process_slots_for_tests();

}  // namespace quorvane::support
