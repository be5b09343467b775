// Helpers for tests that run the headless shell in this process and talk to it as pages do.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/app_context.h"
#include "config/permissions.h"
#include "shell/builder.h"
#include "shell/context.h"
#include "shell/headless/background_app.h"
#include "shell/headless/headless_backend.h"
#include "support/page_client.h"

namespace quorvane::shell::testing {

// A private temporary folder, removed afterwards.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/qv-shell-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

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
