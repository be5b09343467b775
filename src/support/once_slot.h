// A value published once and never freed, so readers need no lock.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace quorvane::support {

template <class T>
class OnceSlot {
  public:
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

}  // namespace quorvane::support
