// The headless program's platform: the headless desktop shell and the simulated desktop. It is
// what tests and CI drive over the page protocol.
#include <cstdlib>
#include <string_view>

#include "config/app_context.h"
#include "lib/platform.h"
#include "os/sim/sim_credential_store.h"
#include "shell/headless/headless_runtime.h"
#include "support/panic.h"
#include "support/threads.h"

namespace quorvane::lib {
namespace {

// QUORVANE_HEADLESS_PANIC lets tests see how the program reports panics: "context" (the context
// builder), "main" (start-up on the main thread), "thread" and "named-thread" (a helper thread;
// the program goes on).
std::string_view requested_panic() {
    const char* value = std::getenv("QUORVANE_HEADLESS_PANIC");
    return value ? value : "";
}

void start_panicking_thread(bool named) {
    support::threads::SpawnOptions options;
    if (named) options.name = "capture-worker";
    (void)support::threads::spawn(std::move(options), [] { support::panic("requested by the test"); });
}

}  // namespace

Platform make_platform() {
    const std::string_view fault = requested_panic();
    if (fault == "main") support::panic("requested by the test");
    if (fault == "thread" || fault == "named-thread") start_panicking_thread(fault == "named-thread");

    Platform platform;
    auto runtime = shell::headless::make_runtime();
    // The simulated credential vault (QUORVANE_SIM_VAULT_DIR, else in memory) and its "sim|" commands.
    auto vault = os::sim::SimCredentialStore::from_environment();
    os::sim::register_credential_commands(*runtime, vault);
    platform.runtime = std::move(runtime);
    platform.facilities = std::make_shared<os::Facilities>();
    platform.facilities->credential_store = vault;
    platform.build_context = [fault](std::span<const config::EmbeddedPage> pages) {
        if (fault == "context") support::panic("requested by the test");
        return config::app_context(pages);
    };
    return platform;
}

}  // namespace quorvane::lib
