/*
 * Builds an application, runs its loop on a second thread and keeps all that belongs to the run in
 * one heap-allocated State. After start() the running application is reached only through the
 * stored handle. wait() joins the thread once and stores the exit code, which later calls answer
 * from.
 */
#include "shell/headless/headless_background_app.h"

#include <future>
#include <optional>

#include "shell/headless/headless_shell.h"
#include "support/threads.h"

namespace quorvane::shell::headless {

struct HeadlessBackgroundApp::State {
    std::optional<App> app;
    std::optional<AppHandle> handle;
    std::filesystem::path socket_path;
    std::optional<support::threads::JoinHandle<int>> thread;
    std::optional<int> exit_code;
};

HeadlessBackgroundApp::HeadlessBackgroundApp(std::unique_ptr<State> state) : state_(std::move(state)) {}
HeadlessBackgroundApp::HeadlessBackgroundApp(HeadlessBackgroundApp&&) noexcept = default;
HeadlessBackgroundApp& HeadlessBackgroundApp::operator=(HeadlessBackgroundApp&&) noexcept = default;

HeadlessBackgroundApp::~HeadlessBackgroundApp() {
    if (state_) stop(0);
}

Result<HeadlessBackgroundApp> HeadlessBackgroundApp::start(Builder builder, Context context) {
    auto built = std::move(builder).build(std::move(context));
    if (!built) return std::unexpected(std::move(built.error()));
    auto state = std::make_unique<State>();
    state->handle = built->handle();
    if (auto* headless = backend_of(*state->handle)) state->socket_path = headless->socket_path();
    state->app.emplace(std::move(*built));
    // Points into the heap-allocated State, so the address the thread uses stays valid when the
    // returned object is moved.
    App* app = &*state->app;
    // The loop's thread is the application's main thread; it carries that name in panic reports.
    auto thread =
        support::threads::spawn({.name = "main", .stack_size = std::nullopt}, [app] { return app->run_until_exit(); });
    if (!thread) return fail(ErrorKind::os, thread.error().message);
    state->thread.emplace(std::move(*thread));
    return HeadlessBackgroundApp(std::move(state));
}

AppHandle HeadlessBackgroundApp::handle() const { return *state_->handle; }

std::filesystem::path HeadlessBackgroundApp::socket_path() const { return state_->socket_path; }

bool HeadlessBackgroundApp::wait_until_ready(std::chrono::milliseconds timeout) {
    // A task posted now runs only after set-up has returned.
    auto ready = std::make_shared<std::promise<void>>();
    // The task shares the promise, as it may run after this call timed out. The local copy also
    // keeps a discarded task from breaking the promise, which would make the future look ready.
    auto future = ready->get_future();
    state_->handle->run_on_main_thread([ready] { ready->set_value(); });
    return future.wait_for(timeout) == std::future_status::ready;
}

int HeadlessBackgroundApp::wait() {
    if (!state_->exit_code) {
        auto joined = state_->thread->join();
        // A join that yields no value counts as exit code 101.
        state_->exit_code = joined ? *joined : 101;
        state_->thread.reset();
    }
    return *state_->exit_code;
}

int HeadlessBackgroundApp::stop(int code) {
    // Once the exit code is stored, no exit is requested and `code` has no effect.
    if (!state_->exit_code) state_->handle->exit(code);
    return wait();
}

}  // namespace quorvane::shell::headless
