// Whether the Microsoft Edge WebView2 Runtime that shows the pages is installed, and what the
// user is told when it is missing or fails.
#pragma once

#include <string>
#include <string_view>

#include "shell/error.h"

namespace quorvane::shell::webview2 {

// The exit codes of a start that found no WebView2 Runtime, and of one whose runtime could not make
// the web views' environment.
inline constexpr int missing_runtime_exit_code = 3;
inline constexpr int environment_failed_exit_code = 4;

// What the user is told of each.
inline constexpr std::string_view missing_runtime_problem =
    "Quorvane Desktop needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Install "
    "it from Microsoft (https://developer.microsoft.com/microsoft-edge/webview2/), then start Quorvane Desktop again.";
inline constexpr std::string_view environment_failed_problem =
    "Quorvane Desktop could not start the Microsoft Edge WebView2 Runtime that shows its window. Restart Windows, "
    "or install the WebView2 Runtime again, then start Quorvane Desktop again.";

// The installed runtime's version ("131.0.2903.70"), or why none can be used.
[[nodiscard]] Result<std::string> installed_webview2_version();

// The system's modal error box, titled with the program's name; returns once the user closed it.
void show_error_box(const std::string& text);

}  // namespace quorvane::shell::webview2
