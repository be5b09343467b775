/*
 * Forwards the application's public handles to one shared AppCore, which does the work on state,
 * events, windows and exit. An AppHandle keeps the core alive, while WeakAppHandle and
 * ServiceContext hold it weakly and lock it for each use, so after its end they give nothing, an
 * error or no action. App starts the core, and run hands the core's result to end_process.
 */
#include "shell/app.h"

#include <cstdlib>

#include "shell/detail/app_core.h"
#include "shell/native.h"
#include "shell/service.h"
#include "support/end_process.h"
#include "support/panic.h"

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace quorvane::shell {

namespace {

// Gives a readable name for panic messages: where the compiler mangles names, "i" becomes "int".
// If demangling fails, the raw name is returned.
std::string type_name(const std::type_info& type) {
#if defined(__GNUG__)
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && name != nullptr) {
        std::string out(name);
        // The demangler allocates its result with malloc when it is given no buffer, so it must go
        // back through free, not delete.
        std::free(name);
        return out;
    }
#endif
    return type.name();
}

}  // namespace

AppHandle::AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

const Context& AppHandle::context() const { return core_->context(); }

// The value's own type is lost in the void pointer, so the key must name it exactly: a caller that
// casts the pointer back has only the key to go by.
bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    return core_->manage(type, std::move(value));
}

// For state that must be there: a missing value panics, while try_state_erased hands the null
// pointer back. It takes the type_info itself because the message needs the name.
std::shared_ptr<void> AppHandle::state_erased(const std::type_info& type) const {
    auto value = core_->find_state(type);
    if (!value) support::panic("state() called before manage() for {}", type_name(type));
    return value;
}

std::shared_ptr<void> AppHandle::try_state_erased(std::type_index type) const { return core_->find_state(type); }

Result<void> AppHandle::emit(std::string_view event, const support::json::Ordered& payload) const {
    // nullopt stands where emit_to passes a window's label, so the event is not aimed at one
    // window.
    return core_->emit(std::nullopt, event, payload);
}

Result<void> AppHandle::emit_to(std::string_view window, std::string_view event,
                                const support::json::Ordered& payload) const {
    return core_->emit(window, event, payload);
}

Result<ListenerId> AppHandle::listen(std::string_view event, EventCallback callback) const {
    return core_->listen(event, std::move(callback));
}

void AppHandle::unlisten(ListenerId id) const { core_->unlisten(id); }

std::optional<Window> AppHandle::get_window(std::string_view label) const { return core_->window_by_label(label); }

std::vector<Window> AppHandle::windows() const { return core_->all_windows(); }

Result<Window> AppHandle::create_window(WindowSettings settings) const {
    return core_->create_window(std::move(settings));
}

void AppHandle::run_on_main_thread(std::function<void()> task) const { core_->run_on_main(std::move(task)); }

bool AppHandle::on_main_thread() const { return core_->backend().on_main_thread(); }

WeakAppHandle AppHandle::weak() const { return WeakAppHandle(*this); }

// Here, not in window.cpp: app.h includes window.h, and window.cpp does not include app.h back.
AppHandle Window::app_handle() const { return AppHandle(core_); }

WeakAppHandle::WeakAppHandle(const AppHandle& app) : core_(app.core_) {}

std::optional<AppHandle> WeakAppHandle::lock() const {
    // Testing and taking hold are one step, so the core cannot end in between. The handle returned
    // then keeps it alive.
    auto core = core_.lock();
    if (!core) return std::nullopt;
    return AppHandle(std::move(core));
}

void AppHandle::exit(int code) const { core_->exit(code); }

void AppHandle::restart() const { core_->restart(); }

Result<std::filesystem::path> AppHandle::config_dir() const {
    auto home = native::config_home();
    if (!home) return std::unexpected(std::move(home.error()));
    // Only joins the two parts and makes no folder: a home of /cfg and the identifier app.demo
    // give /cfg/app.demo.
    return *home / core_->context().config.identifier;
}

std::optional<AppHandle> ServiceContext::app() const {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    return AppHandle(std::move(core));
}

Result<void> ServiceContext::open_url(const std::string& url) const {
    // The locked pointer is kept until the return, so the core and its backend outlast the call.
    auto core = core_.lock();
    if (!core) return fail(ErrorKind::not_running, "the application has ended");
    return core->backend().open_url(url);
}

Result<void> ServiceContext::register_shortcut(const Shortcut& shortcut) const {
    auto core = core_.lock();
    if (!core) return fail(ErrorKind::not_running, "the application has ended");
    return core->backend().register_shortcut(shortcut);
}

void ServiceContext::second_start(std::vector<std::string> args, std::string cwd, SecondStart then) const {
    auto core = core_.lock();
    // There is no result to report through, so once the core is gone the start is dropped and
    // `then` is not called.
    if (!core) return;
    // A strong pointer in the task would keep the core alive for as long as the task waits. The
    // task locks again when it runs, as the core may have ended by then.
    std::weak_ptr<detail::AppCore> weak = core;
    core->run_on_main([weak, then = std::move(then), args = std::move(args), cwd = std::move(cwd)]() mutable {
        auto core = weak.lock();
        if (!core) return;
        // The other services (deep links) see the arguments before the program does.
        core->second_start(args, cwd);
        // args and cwd are moved away here, so this must come after the core's call, which still
        // reads them. `then` may be empty.
        if (then) then(core->app(), std::move(args), std::move(cwd));
    });
}

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

App::~App() = default;

// Shares ownership of the core, so a handle can outlive the App and still be used.
AppHandle App::handle() const { return AppHandle(core_); }

void App::run() {
    // Threads and tasks of the program are not waited for, and static objects are not torn down
    // under them.
    support::end_process(run_until_exit());
}

// Returns the exit code and leaves the process running, so a caller that needs its own cleanup can
// do it, unlike with run.
int App::run_until_exit() { return core_->run(); }

}  // namespace quorvane::shell
