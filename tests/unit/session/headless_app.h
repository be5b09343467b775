// An in-process headless application for tests of the capture session and the command layer: its
// loop runs on a thread of its own, and program listeners record the events in the order they
// were sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session/recorder.h"
#include "shell/builder.h"
#include "support/headless_app.h"

namespace quorvane::session::testing {

struct SentEvent {
    std::string name;
    support::json::Ordered payload;
    friend bool operator==(const SentEvent&, const SentEvent&) = default;
    friend void PrintTo(const SentEvent& event, std::ostream* out) { *out << event.name << " " << event.payload.dump(); }
};

class HeadlessApp {
public:
    // With the program's configuration (its "main" window) and URL opener, and calls handled by
    // `handler` when given.
    explicit HeadlessApp(shell::InvokeHandler handler = {})
        : app_(test::start_headless_app(dir_, [&handler](shell::Builder& builder) {
              builder.opener();
              if (handler) builder.invoke_handler(std::move(handler));
          })) {}

    [[nodiscard]] shell::AppHandle app() const { return app_.handle(); }
    [[nodiscard]] std::filesystem::path socket_path() const { return app_.socket_path(); }

    // Records every event of these names, in the order they are sent.
    void record_events(std::initializer_list<std::string_view> names) {
        for (std::string_view name : names) {
            (void)app().listen(name, [this, event = std::string(name)](const support::json::Ordered& payload) {
                std::lock_guard lock(mutex_);
                events_.push_back(SentEvent{event, payload});
            });
        }
    }
    std::vector<SentEvent> take_events() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

    void open_window(std::string label) {
        shell::WindowSettings settings;
        settings.label = std::move(label);
        settings.focus = false;
        auto built = app().create_window(std::move(settings));
        ASSERT_TRUE(built) << built.error().message;
    }

    // Everything posted to the main thread before this call has been carried out.
    void settle() const {
        std::promise<void> done;
        app().run_on_main_thread([&done] { done.set_value(); });
        done.get_future().wait();
    }

    [[nodiscard]] bool exists(std::string_view label) const {
        settle();
        return app().get_window(label).has_value();
    }

    struct Flags {
        bool visible = false;
        bool minimized = false;
        bool focused = false;
    };
    [[nodiscard]] std::optional<Flags> flags(std::string_view label) const {
        settle();
        auto window = app().get_window(label);
        if (!window) return std::nullopt;
        return Flags{window->is_visible().value_or(false), window->is_minimized().value_or(false),
                     window->is_focused().value_or(false)};
    }

private:
    // Declared before the application, so they outlive its listeners.
    test::TempDir dir_;
    std::mutex mutex_;
    std::vector<SentEvent> events_;
    shell::headless::BackgroundApp app_;
};

}  // namespace quorvane::session::testing
