/*
 * Asks the system to leave a window out of captures, optionally cuts out its interior, then reads
 * the affinity back for the log. The steps are independent: a failure in one is logged and the
 * next still runs.
 */
#include "platform/exclude_from_capture.h"

#include "os/display_affinity.h"
#include "platform/log_target.h"
#include "support/log.h"

namespace quorvane::platform {

void exclude_from_capture(const os::Facilities& os, const shell::Window& window,
                          std::optional<std::uint32_t> interior_inset) {
    const auto handle = window.native_handle();
    // Without a native window there is nothing to set, and no retry is arranged, so the call must
    // come after the window has been created.
    if (!handle) {
        support::log::warn(log_target, "exclude_from_capture({}): no hwnd yet", window.label());
        return;
    }
    os::DisplayAffinity& affinity = *os.display_affinity;
    if (auto set = affinity.set_display_affinity(*handle, os::affinity_exclude_from_capture); !set) {
        support::log::warn(log_target, "SetWindowDisplayAffinity({}) failed: {} (code {})", window.label(),
                           set.error().message, set.error().code);
    }
    if (interior_inset) {
        // Unsupported where the display affinity keeps the whole window out already.
        if (auto cut = affinity.exclude_interior(*handle, *interior_inset);
            !cut && cut.error().kind != os::OsError::Kind::unsupported) {
            support::log::warn(log_target, "exclude_interior({}) failed: {} (code {})", window.label(),
                               cut.error().message, cut.error().code);
        }
    }
    // Logs what the system holds, not what was asked for. A failed read also prints 0, so
    // read_back_ok is what tells it from a real affinity of 0.
    const auto read_back = affinity.display_affinity(*handle);
    support::log::info(log_target, "overlay {}: affinity={} (read_back_ok={}, want {}), exstyle=0x{:08X}",
                       window.label(), read_back.value_or(0), read_back.has_value(), os::affinity_exclude_from_capture,
                       affinity.extended_style(*handle).value_or(0));
}

}  // namespace quorvane::platform
