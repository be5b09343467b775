// An error the user should see, reported to the pages (the main window shows it).
#pragma once

#include <string_view>

#include "shell/app.h"

namespace quorvane::windowing {

// Tells every page and in-program listener about an error with "app:error".
shell::Result<void> emit_app_error(const shell::AppHandle& app, std::string_view message);

}  // namespace quorvane::windowing
