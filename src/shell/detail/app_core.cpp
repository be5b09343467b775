/*
 * Ties the backend, services, handlers, managed state, events and windows of one application
 * together. initialise() comes first, then run(), whose start-up task creates the windows, calls
 * the set-up hook and replays page messages that arrived early. Page messages are parsed, then go
 * to a service, the event service or the program's command handler, and are answered through a
 * Responder. Window work is carried to the main thread, while the window table and managed state
 * have their own mutexes so that other threads can read them.
 */
#include "shell/detail/app_core.h"

#include <fmt/format.h>

#include <future>

#include "shell/app.h"
#include "shell/detail/page_bridge.h"
#include "shell/log_target.h"
#include "shell/url.h"
#include "shell/window.h"
#include "support/json.h"
#include "support/log.h"

namespace quorvane::shell::detail {

namespace {

// Window labels obey the rule for event names, so changing that rule also changes which labels are
// accepted.
bool is_valid_label(std::string_view label) { return is_valid_event_name(label); }

// Leading slashes are dropped because the format adds one: "index.html#/a" and "/index.html#/a"
// give the same address.
std::string resolve_url(const WindowUrl& url) {
    std::string_view page = url.value;
    while (!page.empty() && page.front() == '/') page.remove_prefix(1);
    return fmt::format("{}/{}", local_origin, page);
}

}  // namespace

// The delivery lambdas capture a plain this: events_ is a member, and a shared pointer in it would
// make the core own itself.
AppCore::AppCore(Context context, std::unique_ptr<Backend> backend, Handlers handlers,
                 std::vector<std::unique_ptr<Service>> services, StartInfo start)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      handlers_(std::move(handlers)),
      services_(std::move(services)),
      start_(std::move(start)),
      events_(EventService::Delivery{
          .windows_labelled =
              [this](std::string_view label) {
                  // The ids are copied out under the lock, so sending happens without
                  // windows_mutex_ held. An unknown label gives an empty set.
                  std::set<WindowId> ids;
                  std::lock_guard lock(windows_mutex_);
                  for (const auto& [id, entry] : windows_) {
                      if (entry.label == label) ids.insert(id);
                  }
                  return ids;
              },
          .send = [this](PageRef page, const std::string& line) { backend_->send_to_page(page, line); },
      }) {}

AppCore::~AppCore() = default;

AppHandle AppCore::app() { return AppHandle(shared_from_this()); }

// Services start in registration order, and the first failure stops the sequence; its kind is kept
// and the service's name is put before the message. A service that asks to end the process does so
// before the backend is prepared.
Result<InitOutcome> AppCore::initialise() {
    for (auto& service : services_) {
        auto outcome = service->init(app(), ServiceContext(weak_from_this()), start_);
        if (!outcome) {
            return fail(outcome.error().kind, fmt::format("service {}: {}", service->name(), outcome.error().message));
        }
        if (*outcome == InitOutcome::end_process) return InitOutcome::end_process;
    }
    if (auto prepared = backend_->prepare(*this, context_); !prepared) return std::unexpected(prepared.error());
    return InitOutcome::proceed;
}

int AppCore::run() {
    const int code = backend_->run_loop([this] {
        loop_state_.store(LoopState::running);
        for (const auto& settings : context_.config.windows) {
            if (!settings.create_at_start) continue;
            // A window that cannot be built is logged and skipped; the others and the set-up hook
            // still run.
            if (auto window = create_window(settings); !window) {
                support::log::error(log_target, "failed to create window {}: {}", settings.label,
                                    window.error().message);
            }
        }
        if (handlers_.setup) handlers_.setup(app());
        // Until this point page_message() only queues, so no command runs before the set-up hook
        // has returned. The flag is set before the replay, which answers the queued messages in
        // order of arrival.
        setup_done_ = true;
        // The replay walks a local list, so nothing a command does can change it during the loop.
        auto pending = std::move(pending_);
        pending_.clear();
        for (auto& message : pending) dispatch(message.page, message.origin, message.text);
    });
    // From here post() refuses tasks, and callers on other threads get not_running instead of
    // waiting for a loop that is over.
    loop_state_.store(LoopState::ended);
    shutdown_services();
    backend_->shutdown();
    return code;
}

// Stops services in reverse order of registration. After restart() the call at the end of run()
// comes second, and the flag makes it do nothing. The lock is held throughout, so a second thread
// waits until the services have stopped.
void AppCore::shutdown_services() {
    std::lock_guard lock(shutdown_mutex_);
    if (services_shut_down_) return;
    services_shut_down_ = true;
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) (*it)->shutdown();
}

bool AppCore::post(std::function<void()> task) {
    if (loop_state_.load() == LoopState::ended) return false;
    backend_->post(std::move(task));
    return true;
}

// Runs the task directly on the main thread, because waiting there for a posted task would block
// the very thread that has to run it. Other threads post and block, so they must not hold a lock
// that main-thread work needs, such as windows_mutex_.
template <class T>
Result<T> AppCore::on_main_and_wait(std::function<Result<T>()> task) {
    if (backend_->on_main_thread()) return task();
    // std::function needs a copyable callable and a promise can only be moved, hence the shared
    // pointer.
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    if (!post([promise, task = std::move(task)] { promise->set_value(task()); })) {
        return fail(ErrorKind::not_running, "the event loop has ended");
    }
    try {
        // If the queue is discarded with the task unrun, the promise dies with it and get() throws
        // a broken-promise error, reported below as not_running.
        return future.get();
    } catch (const std::future_error&) {
        return fail(ErrorKind::not_running, "the event loop has ended");
    }
}

void AppCore::run_on_main(std::function<void()> task) {
    if (backend_->on_main_thread()) {
        task();
    } else {
        // The result is ignored: once the loop has ended the task is dropped. That includes calls
        // from the former main thread, since run_loop() has cleared its id.
        post(std::move(task));
    }
}

void AppCore::exit(int code) { backend_->quit(code); }

void AppCore::restart() {
    auto self = shared_from_this();
    run_on_main([self] {
        // Services stop before the new process is started, so what they release in shutdown() is
        // free by then. The loop is asked to quit whether or not the relaunch succeeds.
        self->shutdown_services();
        if (auto relaunched = self->backend_->relaunch(self->start_.args); !relaunched) {
            support::log::error(log_target, "restart failed: {}", relaunched.error().message);
        }
        self->backend_->quit(0);
    });
}

// ----- managed state

bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(state_mutex_);
    // emplace leaves an existing entry alone, so the first value of a type stays and the second
    // call returns false.
    return state_.emplace(type, std::move(value)).second;
}

// The lock covers the map, not the value: callers share the object and must synchronise its use
// themselves.
std::shared_ptr<void> AppCore::find_state(std::type_index type) {
    std::lock_guard lock(state_mutex_);
    const auto it = state_.find(type);
    return it == state_.end() ? nullptr : it->second;
}

// ----- events

Result<void> AppCore::emit(std::optional<std::string_view> only_window, std::string_view event,
                           const support::json::Ordered& payload) {
    return events_.emit(only_window, event, payload);
}

Result<ListenerId> AppCore::listen(std::string_view event, EventCallback callback) {
    return events_.listen(event, std::move(callback));
}

void AppCore::unlisten(ListenerId id) { events_.unlisten(id); }

// ----- windows

std::optional<std::string> AppCore::label_of(WindowId id) {
    // Returns a copy, usable after the lock is released. The other methods also use an empty
    // result as the sign that the window is gone.
    std::lock_guard lock(windows_mutex_);
    const auto it = windows_.find(id);
    if (it == windows_.end()) return std::nullopt;
    return it->second.label;
}

std::optional<Window> AppCore::window_by_label(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [id, entry] : windows_) {
        if (entry.label == label) return Window(shared_from_this(), id, entry.label);
    }
    return std::nullopt;
}

// This is a snapshot; a listed window may be destroyed before the caller uses it.
std::vector<Window> AppCore::all_windows() {
    std::lock_guard lock(windows_mutex_);
    std::vector<Window> out;
    for (const auto& [id, entry] : windows_) out.emplace_back(shared_from_this(), id, entry.label);
    return out;
}

// The whole body is one main-thread task, so checking the label and adding the entry need no lock
// held across both.
Result<Window> AppCore::create_window(WindowSettings settings) {
    auto self = shared_from_this();
    return on_main_and_wait<Window>([self, settings = std::move(settings)]() -> Result<Window> {
        if (!is_valid_label(settings.label)) {
            return fail(ErrorKind::invalid_argument,
                        fmt::format("invalid window label \"{}\": use letters, digits, \"-\", \"/\", \":\" and \"_\"",
                                    settings.label));
        }
        if (self->window_by_label(settings.label)) {
            return fail(ErrorKind::invalid_argument,
                        fmt::format("a window with the label \"{}\" already exists", settings.label));
        }
        std::string url;
        if (settings.url.kind == WindowUrl::Kind::app) {
            url = resolve_url(settings.url);
        } else {
            // An external address must parse, and the parser's own text is what the backend
            // receives.
            auto parsed = parse_url(settings.url.value);
            if (!parsed) return fail(ErrorKind::invalid_argument, parsed.error());
            url = parsed->text;
        }
        // The counter has no lock because it is used only in this main-thread task. An id spent on
        // a failed build is not given out again.
        const WindowId id = self->next_window_id_++;
        auto native = self->backend_->create_window(id, settings, url);
        if (!native) return std::unexpected(native.error());
        {
            // The entry is added only after the backend succeeds, so a failed build leaves the
            // label free. The lock is not held during the backend call, which may report back into
            // this class.
            std::lock_guard lock(self->windows_mutex_);
            self->windows_.emplace(id, WindowEntry{settings.label, *native});
        }
        return Window(self, id, settings.label);
    });
}

// On the main thread the caller gets the backend's own result. Elsewhere success means only that
// the request was queued.
Result<void> AppCore::request(WindowId id, WindowRequest request) {
    if (backend_->on_main_thread()) {
        if (!label_of(id)) return fail(ErrorKind::not_found, "the window is gone");
        return backend_->apply(id, request);
    }
    if (!label_of(id)) return fail(ErrorKind::not_found, "the window is gone");
    auto self = shared_from_this();
    if (!post([self, id, request = std::move(request)] {
            // The window is looked up again because it may be destroyed between posting and
            // running; by then the caller has its answer, so the result is discarded.
            if (self->label_of(id)) (void)self->backend_->apply(id, request);
        })) {
        return fail(ErrorKind::not_running, "the event loop has ended");
    }
    return {};
}

Result<void> AppCore::request_close(WindowId id) {
    if (!label_of(id)) return fail(ErrorKind::not_found, "the window is gone");
    auto self = shared_from_this();
    // Posted even from the main thread, so a window is not closed in the middle of the handler
    // that asked for it.
    if (!post([self, id] { self->close_now(id); })) return fail(ErrorKind::not_running, "the event loop has ended");
    return {};
}

Result<WindowState> AppCore::query(WindowId id) {
    auto self = shared_from_this();
    return on_main_and_wait<WindowState>([self, id]() -> Result<WindowState> {
        if (!self->label_of(id)) return fail(ErrorKind::not_found, "the window is gone");
        return self->backend_->window_state(id);
    });
}

// Reads the handle stored at creation, so it needs no trip to the main thread.
Result<NativeHandle> AppCore::native_handle(WindowId id) {
    std::lock_guard lock(windows_mutex_);
    const auto it = windows_.find(id);
    if (it == windows_.end()) return fail(ErrorKind::not_found, "the window is gone");
    return it->second.native;
}

void AppCore::close_now(WindowId id) {
    const auto label = label_of(id);
    if (!label) return;
    const CloseRequested close;
    // The event carries a copy of close while the decision below is read from the original, so
    // copies must share the prevented flag. Without a handler the window is destroyed.
    if (handlers_.window_event) handlers_.window_event(Window(shared_from_this(), id, *label), WindowEvent(close));
    if (!close.is_prevented()) destroy(id);
}

void AppCore::destroy(WindowId id) {
    // The label is copied first because the handler is told after the entry has been erased. A
    // later call for the same id finds nothing and returns, so Destroyed is not announced again.
    const auto label = label_of(id);
    if (!label) return;
    backend_->destroy_window(id);
    {
        // The label stays taken until the backend has finished, and is free again when the handler
        // hears of Destroyed.
        std::lock_guard lock(windows_mutex_);
        windows_.erase(id);
    }
    events_.window_closed(id);
    if (handlers_.window_event)
        handlers_.window_event(Window(shared_from_this(), id, *label), WindowEvent(Destroyed{}));
}

void AppCore::window_event(WindowId window, const WindowEvent& event) {
    // close_now() and destroy() notify the handler themselves; without these returns it would be
    // called twice.
    if (std::holds_alternative<CloseRequested>(event)) {
        close_now(window);
        return;
    }
    if (std::holds_alternative<Destroyed>(event)) {
        destroy(window);
        return;
    }
    const auto label = label_of(window);
    if (!label) return;
    if (handlers_.window_event) handlers_.window_event(Window(shared_from_this(), window, *label), event);
}

// Services are asked in registration order and the first to accept the shortcut ends the search.
bool AppCore::shortcut_event(const Shortcut& shortcut, ShortcutState state) {
    for (auto& service : services_) {
        if (service->on_shortcut(app(), shortcut, state)) return true;
    }
    return false;
}

void AppCore::second_start(const std::vector<std::string>& args, const std::string& cwd) {
    for (auto& service : services_) service->on_second_start(app(), args, cwd);
}

// ----- page bridge

void AppCore::page_closed(PageRef page) { events_.page_closed(page); }

void AppCore::page_message(PageRef page, PageOrigin origin, std::string_view text) {
    if (!setup_done_) {
        // The text is copied because the view need not outlive this call.
        pending_.push_back(PendingMessage{page, origin, std::string(text)});
        return;
    }
    dispatch(page, origin, text);
}

void AppCore::send_error_line(PageRef page, std::string_view message) {
    backend_->send_to_page(page, encode_error_line(message));
}

Responder AppCore::make_responder(PageRef page, std::uint64_t id, const std::string& command) {
    // A weak pointer lets a command keep its responder without keeping the application alive; a
    // reply made after the core is gone is dropped.
    std::weak_ptr<AppCore> weak = weak_from_this();
    return Responder(command, [weak, page, id](bool ok, support::json::Ordered value) {
        if (auto self = weak.lock()) self->backend_->send_to_page(page, encode_reply(id, ok, value));
    });
}

void AppCore::dispatch(PageRef page, PageOrigin origin, std::string_view text) {
    auto call = read_page_call(text);
    if (!call) {
        if (call.error().id) {
            // With a readable id the page can match the error to its call; without one, only a
            // general error line can be sent.
            make_responder(page, *call.error().id, call.error().command).err(call.error().message);
        } else {
            send_error_line(page, call.error().message);
        }
        return;
    }
    const std::string& command = call->command;
    Responder responder = make_responder(page, call->id, command);
    const auto label = label_of(page.window);
    if (!label) {
        responder.err("the calling window is gone");
        return;
    }
    InvokeRequest request{*label, command, std::move(call->args), responder};
    try {
        // The separator picks the route: "event|x" goes to the shell's services, a plain "greet"
        // to the program's handler.
        if (command.find('|') != std::string::npos) {
            shell_command(page, origin, request);
            return;
        }
        if (!handlers_.invoke || !handlers_.invoke(app(), request)) {
            request.responder.err(command_not_found_message(command));
        }
    } catch (const std::exception& e) {
        // A command body that throws is a fault of its own; the page still gets its one answer.
        request.responder.err(fmt::format("command {} failed: {}", command, e.what()));
    }
}

void AppCore::shell_command(PageRef page, PageOrigin origin, InvokeRequest& request) {
    const std::string& command = request.command;
    const std::string_view name = std::string_view(command).substr(0, command.find('|'));
    Service* service = nullptr;
    for (auto& candidate : services_) {
        if (candidate->name() == name) {
            service = candidate.get();
            break;
        }
    }
    // A service whose checks_permissions() is false gets the command before the permission table
    // is consulted; when it declines, the answer is an error and no other route is tried.
    if (service != nullptr && !service->checks_permissions()) {
        if (!service->handle_command(app(), request)) {
            request.responder.err(fmt::format("shell command {} is not available", command));
        }
        return;
    }
    // This comes before the availability check, so an unknown command that is not permitted is
    // reported as not allowed.
    if (!context_.permissions.allows(command, request.window, origin)) {
        request.responder.err(
            origin == PageOrigin::local
                ? fmt::format("shell command {} is not allowed for window \"{}\"", command, request.window)
                : fmt::format("shell command {} is not allowed from a page outside the program", command));
        return;
    }
    // The "event" commands need the calling page, not just its window, because listeners belong to
    // a page.
    if (name == "event") {
        events_.handle_command(page, request);
        return;
    }
    if (service != nullptr && service->handle_command(app(), request)) return;
    request.responder.err(fmt::format("shell command {} is not available", command));
}

}  // namespace quorvane::shell::detail
