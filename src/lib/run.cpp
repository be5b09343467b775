/*
 * Brings the program up and runs its event loop. The function run installs the panic hook, then
 * calls start_and_run under catch_panic; that configures the shell builder, gets the application
 * context from a helper thread, builds the app and enters the loop. The flag starting separates a
 * panic before the loop, which the user is told about, from a later one, which is left to the
 * hook's report. If control comes back to run, the process exits with 101.
 */
#include "lib/run.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "config/embedded_pages.h"
#include "lib/backends.h"
#include "lib/main_window_events.h"
#include "lib/panic_report.h"
#include "lib/second_instance.h"
#include "lib/setup_app_state.h"
#include "lib/shortcuts.h"
#include "lib/start_failure.h"
#include "shell/builder.h"
#include "support/panic.h"
#include "support/threads.h"

namespace quorvane::lib {
namespace {

// 8 * 1024 * 1024 = 8388608 bytes; the panic text for a failed spawn also says 8MiB, so change
// both together.
constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;
constexpr std::string_view default_shortcuts[] = {"ctrl+shift+3", "ctrl+shift+4"};

// Main thread only: true until the event loop runs.
bool starting = true;

[[noreturn]] void start_and_run() {
    Backends backends = make_backends();
    shell::Builder builder(std::move(backends.backend));

    std::vector<shell::Shortcut> shortcuts;
    for (std::string_view text : default_shortcuts) {
        auto shortcut = shell::parse_shortcut(text);
        // The texts are constants, so a parse failure means a mistake in the list above and stops
        // start-up.
        if (!shortcut) support::panic("invalid default shortcuts: {}", shortcut.error());
        shortcuts.push_back(*shortcut);
    }
    builder.single_instance(handle_second_instance)
        .deep_link()
        .opener()
        .process()
        .updater()
        .global_shortcuts(std::move(shortcuts), on_global_shortcut);
    for (auto& service : backends.services) builder.service(std::move(service));

    builder.setup([facilities = backends.facilities](const shell::AppHandle& app) { setup_app_state(app, facilities); })
        .on_window_event(on_main_window_event)
        .invoke_handler(commands::invoke_handler_shim);

    // The context is large; it is built on a thread of its own with a big stack.
    auto context_thread =
        support::threads::spawn({.name = "context-builder", .stack_size = context_thread_stack},
                                [build = backends.build_context] { return build(config::embedded_pages()); });
    if (!context_thread) support::panic("unable to create thread with 8MiB stack: {}", context_thread.error().message);
    auto context = context_thread->join();
    // No context means build panicked on the helper thread; exiting here instead of panicking
    // keeps run from telling the user a second time.
    if (!context) {
        std::fputs("error: the generated application context panicked during creation\n", stderr);
        std::fflush(stderr);
        tell_start_failure({.problem = "Quorvane Desktop could not start: its built-in settings are damaged. "
                                       "Install Quorvane Desktop again.",
                            .details = "the generated application context panicked during creation"});
        std::exit(101);
    }

    auto app = std::move(builder).build(std::move(*context));
    if (!app) support::panic("error while building the application: {}", app.error().message);
    // Cleared before the loop, so a panic inside it no longer counts as a failed start.
    starting = false;
    app->run();
}

}  // namespace

void run() {
    // Installed first so that a panic in a later step is reported.
    install_panic_hook();
    support::threads::mark_main_thread();
    // A panic of start-up or of the main thread's handlers has been reported by the hook; the
    // program cannot go on without its main thread.
    const auto ended = support::catch_panic(start_and_run);
    if (starting && !ended) tell_start_failure(start_panic_failure(ended.error().message.value_or("(no message)")));
    std::exit(101);
}

void executable_main() { run(); }

}  // namespace quorvane::lib
