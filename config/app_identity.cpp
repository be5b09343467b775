#include "config/app_identity.h"

#include "support/once_slot.h"

namespace quorvane::config {
namespace {

support::OnceSlot<AppIdentity> identity_slot;

}  // namespace

bool set_app_identity(AppIdentity identity) { return identity_slot.set(std::move(identity)); }
const AppIdentity* app_identity() { return identity_slot.get(); }

}  // namespace quorvane::config
