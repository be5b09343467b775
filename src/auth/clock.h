#pragma once

// The monotonic clock of the sign-in's age check and the ID token's expiry. Tests replace its
// source to move time on without waiting.

#include <chrono>
#include <functional>

namespace quorvane::auth {

using Instant = std::chrono::steady_clock::time_point;

// The current monotonic instant.
[[nodiscard]] Instant now();

// Replaces the clock's source (none: the steady clock again). For tests.
void set_clock_source(std::function<Instant()> source);

}  // namespace quorvane::auth
