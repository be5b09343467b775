#pragma once

// The countdown overlay shown before a capture begins (window label "countdown").

#include "shell/app.h"

namespace quorvane::overlay {

inline constexpr std::string_view kCountdownLabel = "countdown";

// Requests the close of the countdown window when one exists.
void close_countdown_overlay(const shell::AppHandle& app);

}  // namespace quorvane::overlay
