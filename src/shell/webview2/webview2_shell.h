// The desktop shell on Windows: real windows with a WebView2 web view each, the page bridge over
// WebView2's web messages (in) and script runs (out), global shortcuts by RegisterHotKey, links
// opened by the system's handler, all on one thread's message loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/backend.h"
#include "shell/error.h"

namespace quorvane::shell::webview2 {

// Told why no WebView2 environment could be made, once the loop has ended for it (so a modal box
// runs no handler of the shell inside the loop).
using EnvironmentFailed = std::function<void(const std::string& reason)>;

// Initialises COM for the calling thread, which must then run the loop. The WebView2 environment
// is created when the shell is prepared; windows made before it is ready get their web view then.
// When it cannot be made, no window can ever show its page: with `environment_failed` the shell
// hides its windows, ends the loop with environment_failed_exit_code (webview2_runtime.h) and calls
// it; without, the failure is only logged.
[[nodiscard]] Result<std::unique_ptr<Backend>> make_backend(EnvironmentFailed environment_failed = {});

}  // namespace quorvane::shell::webview2
