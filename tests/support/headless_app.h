// An in-process headless application for tests: its loop on a thread of its own, its page
// socket in a temporary folder, the compiled-in context without page files.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "shell/builder.h"
#include "shell/headless/background_app.h"
#include "shell/headless/headless_backend.h"
#include "support/page_client.h"
#include "support/temp_dir.h"

namespace quorvane::test {

// Starts an application whose builder `configure` completes (handlers, set-up, services).
inline shell::headless::BackgroundApp start_headless_app(const TempDir& dir,
                                                         const std::function<void(shell::Builder&)>& configure = {}) {
    shell::headless::Options options;
    options.socket_path = dir.path() / "page.sock";
    options.announce_socket = false;
    options.restart = shell::headless::RestartMode::exit_only;
    shell::Builder builder = shell::headless::builder(options);
    if (configure) configure(builder);
    auto app = shell::headless::BackgroundApp::start(std::move(builder), config::app_context({}));
    if (!app) throw std::runtime_error("headless app did not start: " + app.error().message);
    return std::move(*app);
}

// The window record that "headless|windows" reports for `label`, or null.
inline nlohmann::json window_state(PageClient& page, std::string_view label) {
    auto windows = page.invoke("headless|windows");
    if (!windows) return nullptr;
    for (const auto& window : *windows) {
        if (window.at("label") == label && window.at("closed") == false) return window;
    }
    return nullptr;
}

// Polls until `check` holds (window requests from another thread are carried out a moment later).
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return check();
}

}  // namespace quorvane::test
