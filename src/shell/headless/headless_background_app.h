// Runs a headless application in this process, its loop on a thread of its own (which is then
// the application's main thread). For tests that drive the shell through its page protocol.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "shell/app.h"
#include "shell/builder.h"
#include "shell/context.h"
#include "shell/error.h"

namespace quorvane::shell::headless {

class HeadlessBackgroundApp {
  public:
    // Builds the application on this thread, then starts its loop on a new thread. The builder
    // must carry a headless backend (make_backend); the socket listens once this returns.
    [[nodiscard]] static Result<HeadlessBackgroundApp> start(Builder builder, Context context);

    HeadlessBackgroundApp(HeadlessBackgroundApp&&) noexcept;
    HeadlessBackgroundApp& operator=(HeadlessBackgroundApp&&) noexcept;
    // Ends the loop (exit code 0) unless it has ended, and waits for it.
    ~HeadlessBackgroundApp();

    [[nodiscard]] AppHandle handle() const;
    [[nodiscard]] std::filesystem::path socket_path() const;
    // Waits until the loop has created the configured windows and set-up has returned; false
    // when that did not happen within `timeout` or the loop has ended.
    bool wait_until_ready(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the loop ends (the application called exit) and answers its exit code.
    int wait();
    // Asks the loop to end with `code` and waits for it.
    int stop(int code = 0);

  private:
    struct State;
    explicit HeadlessBackgroundApp(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quorvane::shell::headless
