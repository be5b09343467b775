// The headless program's backends: the headless desktop shell and the simulated desktop. It is
// what tests and CI drive over the page protocol.
#include <string>

#include "config/app_context.h"
#include "lib/app_logger.h"
#include "lib/backends.h"
#include "os/sim/sim_automation.h"
#include "os/sim/sim_credential_store.h"
#include "os/sim/sim_desktop.h"
#include "os/sim/sim_desktop_commands.h"
#include "os/sim/sim_display_affinity.h"
#include "os/sim/sim_display_config.h"
#include "os/sim/sim_input_hook.h"
#include "os/sim/sim_screen_capture.h"
#include "os/sim/sim_window_list.h"
#include "shell/headless/headless_command_service.h"
#include "shell/headless/headless_shell.h"
#include "support/environment.h"
#include "support/json.h"
#include "support/panic.h"
#include "support/threads.h"

namespace quorvane::lib {
namespace {

// QUORVANE_HEADLESS_PANIC lets tests see how the program reports panics: "context" (the context
// builder), "main" (start-up on the main thread), "thread" and "named-thread" (a helper thread;
// the program goes on).
std::string requested_panic() { return support::environment_setting("QUORVANE_HEADLESS_PANIC").value_or(""); }

void start_panicking_thread(bool named) {
    support::threads::SpawnOptions options;
    if (named) options.name = "capture-worker";
    (void)support::threads::spawn(std::move(options), [] { support::panic("requested by the test"); });
}

// The simulated desktop, described by QUORVANE_SIM_DESKTOP (a JSON object, the form of
// "sim|desktop" plus "hook_errors") or the default one-monitor desktop.
std::shared_ptr<os::sim::SimDesktop> make_desktop() {
    auto desktop = std::make_shared<os::sim::SimDesktop>();
    const auto text = support::environment_setting("QUORVANE_SIM_DESKTOP");
    if (!text || text->empty()) return desktop;
    const auto description = support::json::parse(*text);
    if (!description) support::panic("QUORVANE_SIM_DESKTOP is not JSON: {}", description.error().message());
    if (auto applied = os::sim::apply_desktop_description(*desktop, *description); !applied)
        support::panic("QUORVANE_SIM_DESKTOP: {}", applied.error());
    return desktop;
}

}  // namespace

Backends make_backends() {
    const std::string fault = requested_panic();
    if (fault == "main") support::panic("requested by the test");
    if (fault == "thread" || fault == "named-thread") start_panicking_thread(fault == "named-thread");

    // QUORVANE_HEADLESS_LOG=stderr writes the log records to standard error, for tests that look
    // at warnings.
    install_stderr_logger_if_asked("QUORVANE_HEADLESS_LOG");
    Backends backends;
    auto backend = shell::headless::make_backend();
    backends.services.push_back(backend->test_commands());
    // The simulated credential vault (QUORVANE_SIM_VAULT_DIR, else in memory), the simulated
    // desktop and its accessibility tree, each with its "sim|" commands.
    auto sim = std::make_unique<shell::headless::HeadlessCommandService>("sim", "simulated-desktop");
    const auto add = [&sim](std::vector<os::sim::Command> commands) {
        for (auto& command : commands) {
            sim->add(command.name,
                     [handler = std::move(command.handler)](
                         const shell::InvokeRequest& request) -> std::expected<support::json::Ordered, std::string> {
                         auto answer = handler(request.args);
                         if (!answer) return std::unexpected(std::move(answer.error()));
                         return std::move(*answer);
                     });
        }
    };
    auto vault = os::sim::SimCredentialStore::from_environment();
    add(os::sim::credential_commands(vault));
    auto desktop = make_desktop();
    add(os::sim::desktop_commands(desktop));
    auto automation = std::make_shared<os::sim::SimAutomation>();
    add(os::sim::automation_commands(automation));
    backends.services.push_back(std::move(sim));
    backends.backend = std::move(backend);
    backends.facilities = std::make_shared<os::Facilities>();
    backends.facilities->credential_store = vault;
    // The simulated desktop behind every other facility.
    backends.facilities->screen_capture = std::make_shared<os::sim::SimScreenCapture>(desktop);
    backends.facilities->display_config = std::make_shared<os::sim::SimDisplayConfig>(desktop);
    backends.facilities->display_affinity = std::make_shared<os::sim::SimDisplayAffinity>(desktop);
    backends.facilities->input_hook = std::make_shared<os::sim::SimInputHook>(desktop);
    backends.facilities->window_list = std::make_shared<os::sim::SimWindowList>(desktop);
    backends.facilities->automation = automation;
    backends.build_context = [fault](std::span<const shell::EmbeddedFile> pages) {
        if (fault == "context") support::panic("requested by the test");
        return config::app_context(pages);
    };
    return backends;
}

}  // namespace quorvane::lib
