// An in-process headless application for tests: its loop runs on a thread of its own (the
// application's main thread), its page socket lies in a temporary folder of its own, and program
// listeners record the events a test asks for, in the order they were sent. Pages connect over
// the socket (PageClient); the test itself works through the application handle, as another
// thread of the program would.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kit/page_client.h"
#include "kit/temp_dir.h"
#include "kit/wait.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/context.h"
#include "shell/headless/headless_background_app.h"
#include "support/json.h"

namespace quorvane::test {

// One event as a program listener received it.
struct SentEvent {
    std::string name;
    support::json::Ordered payload;
    friend bool operator==(const SentEvent&, const SentEvent&) = default;
    friend void PrintTo(const SentEvent& event, std::ostream* out) {
        *out << event.name << " " << event.payload.dump();
    }
};

class HeadlessApp {
  public:
    // Completes the builder: handlers, set-up, services.
    using Configure = std::function<void(shell::Builder&)>;

    // Started and listening once this returns; throws when it cannot start. The context is the
    // program's compiled-in one without page files (its "main" window) unless given.
    explicit HeadlessApp(const Configure& configure = {});
    HeadlessApp(const Configure& configure, shell::Context context);
    // Ends the loop unless it has ended.
    ~HeadlessApp();
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;

    [[nodiscard]] shell::AppHandle app() const;
    [[nodiscard]] std::filesystem::path socket_path() const;
    // A folder of the test's own beside the socket, removed with the application.
    [[nodiscard]] const std::filesystem::path& folder() const { return dir_.path(); }
    // A page of the window `label`, connected over the socket.
    [[nodiscard]] std::expected<PageClient, std::string> open_page(std::string_view label) const;

    // Waits until the configured windows exist and set-up has returned; false when that did not
    // happen within a generous bound or the loop has ended.
    [[nodiscard]] bool wait_until_ready();
    // Waits until the application ends its loop (it called exit) and answers the exit code.
    int wait();
    // Ends the loop with `code` and waits for it.
    int stop(int code = 0);

    // Records every event of these names from now on, in the order they are sent.
    void record_events(std::initializer_list<std::string_view> names);
    // The events recorded since the last call.
    [[nodiscard]] std::vector<SentEvent> take_events();
    // The events recorded so far, left in place.
    [[nodiscard]] std::vector<SentEvent> events() const;

    // A window of `label` with default settings, not focused.
    void open_window(std::string label);

    // Everything posted to the main thread before this call has been carried out.
    void settle() const;
    [[nodiscard]] bool exists(std::string_view label) const;
    struct Flags {
        bool visible = false;
        bool minimized = false;
        bool focused = false;
    };
    // The window's flags once everything posted before has been carried out; none without it.
    [[nodiscard]] std::optional<Flags> flags(std::string_view label) const;

  private:
    // Declared before the application, so they outlive its listeners.
    TempDir dir_;
    mutable std::mutex mutex_;
    std::vector<SentEvent> events_;
    std::optional<shell::headless::HeadlessBackgroundApp> app_;
};

// The window record that "headless|windows" reports for `label` through `page`, or null. The
// query is answered on the main thread, after everything posted to it before.
support::json::Value window_state(PageClient& page, std::string_view label);

}  // namespace quorvane::test
