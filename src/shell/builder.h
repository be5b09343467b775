// Configures and builds the application: services in registration order, then the set-up hook,
// the window-event handler and the command handler.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/error.h"
#include "shell/events.h"
#include "shell/handlers.h"
#include "shell/invoke.h"
#include "shell/shortcut.h"
#include "shell/window.h"

namespace quorvane::shell {

class Backend;
class Service;

class Builder {
  public:
    explicit Builder(std::unique_ptr<Backend> backend);
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;
    ~Builder();

    // Services, initialised in the order registered.
    Builder& single_instance(SecondInstanceHandler on_second_start);
    Builder& deep_link();
    Builder& opener();
    Builder& process();
    Builder& updater();
    Builder& global_shortcuts(std::vector<Shortcut> shortcuts, ShortcutHandler handler);
    Builder& service(std::unique_ptr<Service> service);

    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& invoke_handler(InvokeHandler handler);

    // This start's argument list (default: the process's own command line); its working folder is
    // the current one.
    Builder& arguments(std::vector<std::string> args);

    // Initialises the services in order. When another instance runs, the single-instance service
    // hands it this start's arguments and ends the process with exit code 0 right here.
    [[nodiscard]] Result<App> build(Context context) &&;

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace quorvane::shell
