// Helpers for tests that run the headless shell in this process and talk to it as pages do.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/app_context.h"
#include "config/permissions.h"
#include "kit/page_client.h"
#include "kit/temp_dir.h"
#include "shell/builder.h"
#include "shell/context.h"
#include "shell/headless/headless_background_app.h"
#include "shell/headless/headless_shell.h"

namespace quorvane::shell::testing {

using test::TempDir;

// The program's own window and permission settings under an identifier of the tests.
inline Context test_context(std::string identifier = "com.quorvane.shelltest") {
    Context context = config::app_context({});
    context.config.identifier = std::move(identifier);
    return context;
}

inline headless::Options test_options(const TempDir& dir) {
    headless::Options options;
    options.socket_path = dir.path() / "page.sock";
    options.announce_socket = false;
    options.restart = headless::RestartMode::exit_only;
    return options;
}

}  // namespace quorvane::shell::testing
