/*
 * Holds the application's version and identity in slots that can each be set once and then read
 * from any thread without a lock. Readers get a null pointer until the value is set.
 */
#include "lib/app_slots.h"

#include <atomic>
#include <memory>

namespace quorvane::lib {
namespace {

// A value published once and never freed, so readers need no lock.
template <class T>
class OnceSlot {
  public:
    bool set(T value) {
        auto fresh = std::make_unique<T>(std::move(value));
        const T* expected = nullptr;
        // Only the first caller swaps out the null; a later one gets false and its own copy is
        // freed.
        if (!value_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return false;
        // The slot owns the object from here, so returned pointers stay valid.
        fresh.release();
        return true;
    }
    [[nodiscard]] const T* get() const { return value_.load(std::memory_order_acquire); }

  private:
    std::atomic<const T*> value_{nullptr};
};

OnceSlot<std::string> version_slot;
OnceSlot<AppIdentity> identity_slot;

}  // namespace

bool set_app_version(std::string version) { return version_slot.set(std::move(version)); }
const std::string* app_version() { return version_slot.get(); }

bool set_app_identity(AppIdentity identity) { return identity_slot.set(std::move(identity)); }
const AppIdentity* app_identity() { return identity_slot.get(); }

}  // namespace quorvane::lib
