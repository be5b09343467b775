#pragma once

#include <memory>

#include "os/facilities.h"
#include "shell/app.h"

namespace quorvane::lib {

// The set-up step: runs once on the main thread when the loop is ready and "main" exists, before
// any command is served. Fills the process-wide slots and the managed state.
void setup_app_state(const shell::AppHandle& app, std::shared_ptr<os::Facilities> facilities);

}  // namespace quorvane::lib
