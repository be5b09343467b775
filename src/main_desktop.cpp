// The desktop program's platform: the GTK shell with real windows on the user's X11 display.
#include <cstdio>
#include <cstdlib>

#include "config/app_context.h"
#include "lib/platform.h"
#include "os/sim/sim_automation.h"
#include "os/sim/sim_credential_store.h"
#include "os/sim/sim_desktop.h"
#include "shell/gtk/gtk_runtime.h"

namespace quorvane::lib {

Platform make_platform() {
    auto runtime = shell::gtk::make_runtime();
    if (!runtime) {
        std::fprintf(stderr, "error: %s; quorvane-desktop needs a graphical desktop (quorvane-desktop-headless runs without one)\n",
                     runtime.error().message.c_str());
        std::exit(1);
    }
    Platform platform;
    platform.runtime = std::move(*runtime);
    platform.facilities = std::make_shared<os::Facilities>();
    // TEMPORARY: the simulated desktop and vault stand in until the X11 facilities are built.
    auto desktop = std::make_shared<os::sim::SimDesktop>();
    platform.facilities->credential_store = os::sim::SimCredentialStore::from_environment();
    platform.facilities->screen_capture = desktop;
    platform.facilities->display_config = desktop;
    platform.facilities->display_affinity = desktop;
    platform.facilities->input_hook = desktop;
    platform.facilities->window_list = desktop;
    platform.facilities->automation = std::make_shared<os::sim::SimAutomation>();
    platform.build_context = [](std::span<const config::EmbeddedPage> pages) { return config::app_context(pages); };
    return platform;
}

}  // namespace quorvane::lib
