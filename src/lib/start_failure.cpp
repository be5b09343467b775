#include "lib/start_failure.h"

#include <mutex>
#include <utility>

#include "support/log.h"

namespace quorvane::lib {

namespace {

constexpr std::string_view log_target = "quorvane_desktop_lib::lib";

std::mutex notice_mutex;
StartFailureNotice& notice_slot() {
    static StartFailureNotice notice;
    return notice;
}

}  // namespace

void set_start_failure_notice(StartFailureNotice notice) {
    std::lock_guard lock(notice_mutex);
    notice_slot() = std::move(notice);
}

void tell_start_failure(const StartFailure& failure) {
    support::log::error(log_target, "start-up failed: {} ({})", failure.problem, failure.details);
    StartFailureNotice notice;
    {
        std::lock_guard lock(notice_mutex);
        notice = notice_slot();
    }
    if (notice) notice(failure);
}

StartFailure start_panic_failure(const std::string& panic_text) {
    return {.problem =
                "Quorvane Desktop could not start. If it is already running but does not respond, end it, "
                "then start Quorvane Desktop again.",
            .details = panic_text};
}

}  // namespace quorvane::lib
