/*
 * Collects the backend, services, handlers and arguments of an application, then moves them into
 * one AppCore and initialises it. The named service methods all go through service(), so the order
 * of calls is the order of initialisation. A handler set twice keeps the later value. build()
 * empties the collected parts, so a builder serves for one build.
 */
#include "shell/builder.h"

#include <filesystem>

#include "shell/backend.h"
#include "shell/detail/app_core.h"
#include "shell/native.h"
#include "shell/service.h"
#include "shell/services/builtin.h"
#include "support/end_process.h"

namespace quorvane::shell {

struct Builder::Parts {
    std::unique_ptr<Backend> backend;
    std::vector<std::unique_ptr<Service>> services;
    detail::Handlers handlers;
    // Unset means the process's own command line; a list that was set but is empty stays empty.
    std::optional<std::vector<std::string>> args;
};

Builder::Builder(std::unique_ptr<Backend> backend) : parts_(std::make_unique<Parts>()) {
    parts_->backend = std::move(backend);
}
// The moves and the destructor are defined here because unique_ptr needs the complete Parts to
// delete it.
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::single_instance(SecondInstanceHandler on_second_start) {
    return service(services::make_single_instance(std::move(on_second_start)));
}
Builder& Builder::deep_link() { return service(services::make_deep_link()); }
Builder& Builder::opener() { return service(services::make_opener()); }
Builder& Builder::process() { return service(services::make_process()); }
Builder& Builder::updater() { return service(services::make_updater()); }
Builder& Builder::global_shortcuts(std::vector<Shortcut> shortcuts, ShortcutHandler handler) {
    return service(services::make_global_shortcuts(std::move(shortcuts), std::move(handler)));
}
Builder& Builder::service(std::unique_ptr<Service> service) {
    parts_->services.push_back(std::move(service));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    parts_->handlers.setup = std::move(hook);
    return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
    parts_->handlers.window_event = std::move(handler);
    return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
    parts_->handlers.invoke = std::move(handler);
    return *this;
}
Builder& Builder::arguments(std::vector<std::string> args) {
    parts_->args = std::move(args);
    return *this;
}

Result<App> Builder::build(Context context) && {
    StartInfo start;
    start.args = parts_->args ? std::move(*parts_->args) : native::command_line();
    // With an error code, a working folder that cannot be read gives an empty path instead of an
    // exception.
    std::error_code ec;
    start.cwd = std::filesystem::current_path(ec).string();
    auto core =
        std::make_shared<detail::AppCore>(std::move(context), std::move(parts_->backend), std::move(parts_->handlers),
                                          std::move(parts_->services), std::move(start));
    // Initialising is a separate step after make_shared because services receive handles made with
    // shared_from_this(), which does not work inside the constructor.
    auto outcome = core->initialise();
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome == InitOutcome::end_process) {
        // Another instance runs and has this start's arguments: end before anything else exists.
        support::end_process(0);
    }
    return App(std::move(core));
}

}  // namespace quorvane::shell
