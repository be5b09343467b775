/*
 * Both functions share one constant-initialised slot, so a lookup during static initialisation
 * already finds it constructed.
 */
#include "config/app_identity.h"

#include "support/process_slots.h"

namespace quorvane::config {
namespace {

constinit support::OnceSlot<AppIdentity> identity_slot;

}  // namespace

bool set_app_identity(AppIdentity identity) { return identity_slot.set(std::move(identity)); }
const AppIdentity* app_identity() { return identity_slot.get(); }

}  // namespace quorvane::config
