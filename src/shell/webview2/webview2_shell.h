// The desktop shell on Windows: real windows with a WebView2 web view each, the page bridge over
// WebView2's web messages (in) and script runs (out), global shortcuts by RegisterHotKey, links
// opened by the system's handler, all on one thread's message loop.
#pragma once

#include <memory>

#include "shell/backend.h"
#include "shell/error.h"

namespace quorvane::shell::webview2 {

// Initialises COM for the calling thread, which must then run the loop. The WebView2 environment
// is created when the shell is prepared; windows made before it is ready get their web view then.
[[nodiscard]] Result<std::unique_ptr<Backend>> make_backend();

}  // namespace quorvane::shell::webview2
