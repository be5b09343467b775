// What the user is told when the program cannot start. Standard error reaches nobody where the
// program has no console (the Windows program, started from Explorer): there the executable sets
// a notice that shows the failure (a message box).
#pragma once

#include <functional>
#include <string>

namespace quorvane::lib {

struct StartFailure {
    std::string problem;  // for the user: what went wrong and what to do, in a sentence or two
    std::string details;  // the failure as the program knows it, for support
};

using StartFailureNotice = std::function<void(const StartFailure&)>;

// Set once by the executable before start-up (a second call changes nothing); without one a
// failure is only logged.
void set_start_failure_notice(StartFailureNotice notice);

// Logs the failure and shows the notice; returns once the user has read it.
void tell_start_failure(const StartFailure& failure);

// What the user is told of a start-up that ended in a panic (reported on standard error by the
// hook): building the application failed, most likely because a running instance did not answer.
[[nodiscard]] StartFailure start_panic_failure(const std::string& panic_text);

}  // namespace quorvane::lib
