// The headless desktop shell: a real main-thread loop, windows as records, and pages as clients
// of the page protocol (JSON lines over a Unix domain socket, docs/page-protocol.md).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "shell/app.h"
#include "shell/backend.h"
#include "shell/builder.h"
#include "shell/headless/headless_page_socket.h"
#include "shell/service.h"

namespace quorvane::shell::headless {

enum class RestartMode {
    relaunch,   // start the executable again with the same arguments, then exit 0
    exit_only,  // exit 0 without starting anything (in-process tests)
};

struct Options {
    // The page-protocol socket. Default: $QUORVANE_HEADLESS_SOCKET, else
    // "<identifier>.headless.sock" in the user's runtime folder.
    std::optional<std::filesystem::path> socket_path;
    // Where "headless socket: <path>" is printed once the socket listens; null prints nothing.
    std::ostream* announce = nullptr;  // null: standard output
    bool announce_socket = true;
    // The notional screen that centred windows are placed on, in logical pixels.
    LogicalSize screen{1920.0, 1080.0};
    RestartMode restart = RestartMode::relaunch;
    // What one page connection may hold before it is read no further (or dropped).
    PageLimits page_limits;
};

class HeadlessShell : public Backend {
  public:
    // Its "headless|..." test commands, a service to register with the builder (once).
    [[nodiscard]] virtual std::unique_ptr<Service> test_commands() = 0;
    // The socket path, known once the application is built.
    [[nodiscard]] virtual std::filesystem::path socket_path() const = 0;
    // What the URL opener was asked to open, in order.
    [[nodiscard]] virtual std::vector<std::string> opened_urls() const = 0;
    // From the next main-thread task on, queries of the open window's state (visibility,
    // position, size) fail, or work again. Any thread.
    virtual void set_window_state_unreadable(std::string label, bool unreadable) = 0;
};

[[nodiscard]] std::unique_ptr<HeadlessShell> make_backend(Options options = {});

// A builder over a new headless backend, its test commands registered first.
[[nodiscard]] Builder builder(Options options = {});

// The headless backend of a built application, or null for another backend.
[[nodiscard]] HeadlessShell* backend_of(const AppHandle& app);

}  // namespace quorvane::shell::headless
