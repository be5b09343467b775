/*
 * Runs a headless shell app inside the test process and gives tests a way to drive and observe it.
 * The constructor builds and starts the app on a page socket in its own folder, and pages then
 * connect through that socket. Events reach the test through listeners that append to one list
 * guarded by a mutex. Window queries first wait for the app's main thread, then ask the handle.
 */
#include "kit/headless_app.h"

#include <future>
#include <stdexcept>
#include <utility>

#include "config/app_context.h"
#include "shell/headless/headless_shell.h"

namespace quorvane::test {

HeadlessApp::HeadlessApp(const Configure& configure) : HeadlessApp(configure, config::app_context({})) {}

HeadlessApp::HeadlessApp(const Configure& configure, shell::Context context) {
    shell::headless::Options options;
    options.socket_path = dir_.path() / "page.sock";
    options.announce_socket = false;
    options.restart = shell::headless::RestartMode::exit_only;
    shell::Builder builder = shell::headless::builder(options);
    // Runs after the test's options are in the builder and before the start. An empty function is
    // accepted and leaves the builder as it is.
    if (configure) configure(builder);
    auto started = shell::headless::HeadlessBackgroundApp::start(std::move(builder), std::move(context));
    if (!started) throw std::runtime_error("headless app did not start: " + started.error().message);
    app_.emplace(std::move(*started));
}

HeadlessApp::~HeadlessApp() = default;

shell::AppHandle HeadlessApp::app() const { return app_->handle(); }

std::filesystem::path HeadlessApp::socket_path() const { return app_->socket_path(); }

std::expected<PageClient, std::string> HeadlessApp::open_page(std::string_view label) const {
    return PageClient::open(socket_path(), label);
}

bool HeadlessApp::wait_until_ready() { return app_->wait_until_ready(patience); }

int HeadlessApp::wait() { return app_->wait(); }

int HeadlessApp::stop(int code) { return app_->stop(code); }

void HeadlessApp::record_events(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        // The name is copied into the listener because the view may not outlive this call, while
        // events arrive later.
        auto listening = app().listen(name, [this, event = std::string(name)](const support::json::Ordered& payload) {
            std::lock_guard lock(mutex_);
            events_.push_back(SentEvent{event, payload});
        });
        if (!listening)
            throw std::runtime_error("cannot listen to " + std::string(name) + ": " + listening.error().message);
    }
}

std::vector<SentEvent> HeadlessApp::take_events() {
    std::lock_guard lock(mutex_);
    // Swapping under the lock hands each recorded event to one caller only; events() copies and
    // leaves the list intact.
    return std::exchange(events_, {});
}

std::vector<SentEvent> HeadlessApp::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void HeadlessApp::open_window(std::string label) {
    shell::WindowSettings settings;
    settings.label = std::move(label);
    settings.focus = false;
    auto built = app().create_window(std::move(settings));
    if (!built) throw std::runtime_error("cannot open a window: " + built.error().message);
}

void HeadlessApp::settle() const {
    std::promise<void> done;
    // Capturing the local promise by reference works because this function does not return until
    // the task has fulfilled it.
    app().run_on_main_thread([&done] { done.set_value(); });
    done.get_future().wait();
}

bool HeadlessApp::exists(std::string_view label) const {
    settle();
    return app().get_window(label).has_value();
}

std::optional<HeadlessApp::Flags> HeadlessApp::flags(std::string_view label) const {
    settle();
    auto window = app().get_window(label);
    if (!window) return std::nullopt;
    // A query that fails reads as false, so false alone does not prove the state.
    return Flags{window->is_visible().value_or(false), window->is_minimized().value_or(false),
                 window->is_focused().value_or(false)};
}

support::json::Value window_state(PageClient& page, std::string_view label) {
    auto windows = page.invoke("headless|windows");
    if (!windows) return nullptr;
    for (const auto& window : *windows) {
        // Closed entries are skipped, so null means a failed call or no open window with that
        // label.
        if (window.at("label") == label && window.at("closed") == false) return window;
    }
    return nullptr;
}

}  // namespace quorvane::test
