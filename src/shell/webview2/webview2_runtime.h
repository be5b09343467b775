// Whether the Microsoft Edge WebView2 Runtime that shows the pages is installed, and what the
// user is told when it is not.
#pragma once

#include <functional>
#include <string>

#include "shell/error.h"

namespace quorvane::shell::webview2 {

// The exit code of a start that found no WebView2 Runtime.
inline constexpr int missing_runtime_exit_code = 3;

// The installed runtime's version ("131.0.2903.70"), or why none can be used.
[[nodiscard]] Result<std::string> installed_webview2_version();

// Shows a message (title, text) to the user and returns once it has been read.
using MessagePresenter = std::function<void(const std::string& title, const std::string& text)>;
// The system's modal error box.
void show_error_box(const std::string& title, const std::string& text);

// Tells the user that the runtime is missing (with `reason` for support) and answers the exit code.
int report_missing_runtime(const std::string& reason, const MessagePresenter& present = show_error_box);

}  // namespace quorvane::shell::webview2
