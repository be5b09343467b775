/*
 * Logs a failed start and passes it to an optional notice callback, kept in one process-wide slot
 * that set_start_failure_notice fills.
 */
#include "lib/start_failure.h"

#include <utility>

#include "support/log.h"
#include "support/process_slots.h"

namespace quorvane::lib {

namespace {

constexpr std::string_view log_target = "quorvane_desktop_lib::lib";

// constinit means constant initialization, so the slot is usable even from code that runs before
// main.
support::OnceSlot<StartFailureNotice>& notice_slot() {
    static constinit support::OnceSlot<StartFailureNotice> slot;
    return slot;
}

}  // namespace

void set_start_failure_notice(StartFailureNotice notice) { (void)notice_slot().set(std::move(notice)); }

void tell_start_failure(const StartFailure& failure) {
    support::log::error(log_target, "start-up failed: {} ({})", failure.problem, failure.details);
    // With no notice set, or an empty function stored, the log record is all there is.
    if (const StartFailureNotice* notice = notice_slot().get(); notice != nullptr && *notice) (*notice)(failure);
}

StartFailure start_panic_failure(const std::string& panic_text) {
    return {.problem =
                "Quorvane Desktop could not start. If it is already running but does not respond, end it, "
                "then start Quorvane Desktop again.",
            .details = panic_text};
}

}  // namespace quorvane::lib
