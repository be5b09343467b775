// What an executable supplies to start-up: its desktop-shell backend and OS facilities.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "os/facilities.h"
#include "shell/backend.h"
#include "shell/context.h"
#include "shell/service.h"

namespace quorvane::lib {

struct Backends {
    std::unique_ptr<shell::Backend> backend;
    // Services of this executable only (the headless program's test commands), registered after
    // the shell's own.
    std::vector<std::unique_ptr<shell::Service>> services;
    std::shared_ptr<os::Facilities> facilities;
    // Builds the application context from the embedded page files (the compiled-in one).
    std::function<shell::Context(std::span<const shell::EmbeddedFile>)> build_context;
};

// Defined once per executable (the headless program, the desktop program).
[[nodiscard]] Backends make_backends();

}  // namespace quorvane::lib
