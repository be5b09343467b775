/*
 * Simulates a window system in memory and lets pages connect over a Unix socket. Window records
 * live on the thread that runs the task loop, while a second thread accepts connections and splits
 * their bytes into lines. Each complete line is posted to the loop, where the first valid one ties
 * the connection to a window and later ones go to the host. Answers are appended to the
 * connection's output, and a wake pipe makes the I/O thread send them. prepare_impl() must come
 * before the loop, and shutdown_impl() joins the I/O thread before the listener is closed.
 */
#include "shell/headless/headless_runtime.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

#include "shell/native.h"
#include "shell/posix/unix_socket.h"
#include "support/json.h"
#include "support/threads.h"

namespace quorvane::shell::headless {

namespace {

// 8 * 1,048,576 = 8,388,608 bytes. take_input() compares it with what has gathered of a line whose
// end has not come yet.
constexpr std::size_t max_line_bytes = 8u << 20;
// A window's handle is this plus its id, so window 3 gets 0x10003.
constexpr NativeHandle first_native_handle = 0x10000;

// The whole state of one simulated window. A destroyed window keeps its record with `closed` set,
// so that windows_json() can still show it; find() passes over it.
struct WindowRecord {
    WindowId id = 0;
    NativeHandle native = 0;
    std::string label;
    std::string url;
    std::string title;
    LogicalPosition position;
    LogicalSize size;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool transparent = false;
    bool decorations = true;
    bool resizable = true;
    bool ignores_cursor_events = false;
    bool excluded_from_capture = false;
    bool closed = false;
};

// A client of the socket, as the I/O thread sees it.
struct Connection {
    std::uint64_t id = 0;
    posix::Fd fd;
    // The beginning of a line whose end has not arrived. Only the I/O thread touches it, so it
    // needs no lock.
    std::string in;
    bool discarding = false;  // skipping the rest of an over-long line
    std::string out;          // guarded by the runtime's connections mutex
    // Guarded by the same mutex as `out`. Once it is set, serve() stops asking for input and
    // removes the connection when `out` is empty.
    bool close_after_flush = false;
};

// No method takes one of the mutexes while it holds another, and tasks and simulated commands run
// with none of them held. Keep it so: these may call back into this object, and the mutexes are
// not recursive.
class Headless final : public HeadlessRuntime {
  public:
    explicit Headless(Options options) : options_(std::move(options)) {}
    // The I/O thread uses the members below, so it has to be joined before they are destroyed.
    // After an earlier shutdown this does nothing.
    ~Headless() override { shutdown_impl(); }

    // `name` is the part after "sim|". A second handler under the same name replaces the first.
    void add_sim_command(std::string name, SimCommand handler) override {
        std::lock_guard lock(sim_mutex_);
        sim_commands_[std::move(name)] = std::move(handler);
    }

    std::filesystem::path socket_path() const override { return socket_path_; }

    std::vector<std::string> opened_urls() const override {
        std::lock_guard lock(urls_mutex_);
        return opened_urls_;
    }

  protected:
    // ----- loop

    Result<void> prepare_impl(RuntimeHost& host, const Context& context) override {
        // Set before the I/O thread starts, since the tasks that thread posts call the host. The
        // host is not owned and must outlive them.
        host_ = &host;
        // The option wins over the environment variable, and that over the runtime directory. A
        // variable that is set but empty counts as absent. For the identifier "demo" the last
        // choice ends in "demo.headless.sock".
        if (options_.socket_path) {
            socket_path_ = *options_.socket_path;
        } else if (const char* env = std::getenv("QUORVANE_HEADLESS_SOCKET"); env != nullptr && env[0] != '\0') {
            socket_path_ = env;
        } else {
            auto dir = posix::runtime_dir(context.config.identifier);
            if (!dir) return std::unexpected(dir.error());
            socket_path_ = *dir / fmt::format("{}.headless.sock", context.config.identifier);
        }
        auto listener = posix::listen_unix(socket_path_);
        if (!listener) return std::unexpected(listener.error());
        listener_ = std::move(*listener);
        auto wake = posix::WakePipe::create();
        if (!wake) return std::unexpected(wake.error());
        wake_ = std::move(*wake);
        // Started after the listener and the wake pipe are in place, because serve() reads both
        // without a lock.
        auto thread = support::threads::spawn({.name = "headless-io", .stack_size = std::nullopt}, [this] { serve(); });
        if (!thread) return fail(ErrorKind::os, thread.error().message);
        io_thread_.emplace(std::move(*thread));
        // Announced only now that the socket listens, so whoever reads the line can connect at
        // once. std::endl flushes it, which matters when the output is a pipe.
        if (options_.announce_socket) {
            std::ostream& out = options_.announce ? *options_.announce : std::cout;
            out << "headless socket: " << socket_path_.string() << std::endl;
        }
        return {};
    }

    // Runs on_ready and then the queued tasks, in the order they were posted, on the calling
    // thread. Tasks posted before or during on_ready wait until it has returned.
    int run_loop_impl(Task on_ready) override {
        on_ready();
        while (true) {
            Task task;
            {
                std::unique_lock lock(loop_mutex_);
                loop_cv_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
                // Quitting goes ahead of the queue: tasks still waiting at this point are not run.
                if (quit_) break;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Run without the lock, so that a task may itself post or quit.
            task();
        }
        std::deque<Task> dropped;
        {
            std::lock_guard lock(loop_mutex_);
            // Set under the same lock that empties the queue. A concurrent post either lands in
            // `dropped` or sees the loop as ended; no task can stay behind in tasks_.
            ended_ = true;
            dropped.swap(tasks_);
        }
        // Dropped here, outside the lock: a waiting query learns the loop has ended.
        dropped.clear();
        return exit_code_;
    }

    // Queues a task for the loop from whichever thread calls. The return inside the block leaves
    // only the ended case to fall through, where the task dies with the parameter.
    void post_impl(Task task) override {
        {
            std::lock_guard lock(loop_mutex_);
            if (!ended_) {
                tasks_.push_back(std::move(task));
                loop_cv_.notify_one();
                return;
            }
        }
        // The loop has ended: the task is dropped (outside the lock).
    }

    void quit_impl(int code) override {
        std::lock_guard lock(loop_mutex_);
        // The first quit decides the code: quit(3) followed by quit(0) ends the loop with 3.
        if (!quit_) exit_code_ = code;
        quit_ = true;
        loop_cv_.notify_one();
    }

    // Stops and joins the I/O thread, then closes the listener and removes the socket file. Must
    // not run on the I/O thread, which would then wait for itself.
    void shutdown_impl() override {
        std::optional<support::threads::JoinHandle<void>> thread;
        {
            std::lock_guard lock(connections_mutex_);
            if (stopping_) return;
            // serve() tests this under the same mutex at the start of each round.
            stopping_ = true;
            // Taken out under the lock but joined after it is released: serve() needs this mutex
            // to finish, so joining with it held would deadlock.
            thread = std::move(io_thread_);
            io_thread_.reset();
        }
        if (thread) {
            // serve() waits in poll without a time limit; without this byte it might not notice
            // the stop.
            wake_.wake();
            (void)thread->join();
        }
        // Also reached without a thread, when prepare_impl() failed after it began to listen; the
        // socket file is removed then too.
        if (listener_.valid()) {
            listener_.reset();
            ::unlink(socket_path_.c_str());
        }
    }

    // ----- windows

    Result<NativeHandle> create_window_impl(WindowId id, const WindowSettings& settings, const std::string& url) override {
        WindowRecord record;
        record.id = id;
        record.native = first_native_handle + id;
        record.label = settings.label;
        record.url = url;
        record.title = settings.title;
        record.size = settings.inner_size;
        // An explicit position wins over centring, and with neither the record keeps its default.
        // An 800 wide window on a 1920 wide screen is centred at x = (1920 - 800) / 2 = 560; one
        // wider than the screen gets a negative x.
        if (settings.position) {
            record.position = *settings.position;
        } else if (settings.center) {
            record.position = {(options_.screen.width - settings.inner_size.width) / 2.0,
                               (options_.screen.height - settings.inner_size.height) / 2.0};
        }
        record.visible = settings.visible;
        record.minimized = false;
        record.always_on_top = settings.always_on_top;
        record.skip_taskbar = settings.skip_taskbar;
        record.transparent = settings.transparent;
        record.decorations = settings.decorations;
        record.resizable = settings.resizable;
        record.excluded_from_capture = settings.content_protected;
        // Stored before focus(), which looks the window up in windows_. Growing the vector can
        // move the records, so a pointer from find() must not be kept across a creation.
        windows_.push_back(record);
        // A window that is hidden or cannot take the focus leaves it where it was.
        if (settings.visible && settings.focus && settings.focusable) focus(id);
        return record.native;
    }

    // Changes the record and queues the events that follow from the change. A request without a
    // branch below changes nothing and still succeeds.
    Result<void> apply_impl(WindowId id, const WindowRequest& request) override {
        WindowRecord* record = find(id);
        if (record == nullptr) return fail(ErrorKind::not_found, "the window is gone");
        std::visit(
            [&](const auto& r) {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, request::Show>) {
                    record->visible = true;
                } else if constexpr (std::is_same_v<R, request::Hide>) {
                    record->visible = false;
                    // A hidden window cannot keep the focus; the loss is reported only if it had
                    // it.
                    unfocus(*record);
                } else if constexpr (std::is_same_v<R, request::Minimize>) {
                    // Minimizing twice reports once. The Resized event carries the unchanged size,
                    // as the stored size is not touched by minimizing.
                    if (!record->minimized) {
                        record->minimized = true;
                        unfocus(*record);
                        report(id, Resized{record->size});
                    }
                } else if constexpr (std::is_same_v<R, request::Unminimize>) {
                    // Restoring does not give back the focus that minimizing took away.
                    if (record->minimized) {
                        record->minimized = false;
                        report(id, Resized{record->size});
                    }
                } else if constexpr (std::is_same_v<R, request::SetFocus>) {
                    focus(id);
                } else if constexpr (std::is_same_v<R, request::SetPosition>) {
                    // Reported even when the position is the one it already had; SetSize below
                    // does the same.
                    record->position = r.position;
                    report(id, Moved{r.position});
                } else if constexpr (std::is_same_v<R, request::SetSize>) {
                    record->size = r.inner_size;
                    report(id, Resized{r.inner_size});
                } else if constexpr (std::is_same_v<R, request::SetTitle>) {
                    record->title = r.title;
                } else if constexpr (std::is_same_v<R, request::SetAlwaysOnTop>) {
                    record->always_on_top = r.on;
                } else if constexpr (std::is_same_v<R, request::SetIgnoreCursorEvents>) {
                    record->ignores_cursor_events = r.ignore;
                } else if constexpr (std::is_same_v<R, request::SetExcludedFromCapture>) {
                    record->excluded_from_capture = r.excluded;
                }
            },
            request);
        return {};
    }

    Result<WindowState> window_state_impl(WindowId id) override {
        const WindowRecord* record = find(id);
        if (record == nullptr) return fail(ErrorKind::not_found, "the window is gone");
        // The values are matched by position, so their order has to follow WindowState.
        return WindowState{record->visible, record->minimized,  record->focused, record->position,
                           record->size,    1.0,                record->title,   record->url};
    }

    // Marks the record closed instead of erasing it and lets the window's pages receive what is
    // already queued for them before their connections end. An unknown or already closed window is
    // ignored.
    void destroy_window_impl(WindowId id) override {
        WindowRecord* record = find(id);
        if (record == nullptr) return;
        unfocus(*record);
        record->closed = true;
        record->visible = false;
        // Its pages are gone with it.
        std::vector<std::uint64_t> pages;
        // The page ids are gathered first, so that the mutex is held only while the connections
        // are flagged.
        for (auto it = page_windows_.begin(); it != page_windows_.end(); ++it) {
            if (it->second == id) pages.push_back(it->first);
        }
        {
            std::lock_guard lock(connections_mutex_);
            for (auto page : pages) {
                // The I/O thread may have dropped the connection already, with the task that tells
                // the loop still waiting.
                if (auto connection = connections_.find(page); connection != connections_.end()) {
                    connection->second->close_after_flush = true;
                }
            }
        }
        // With the entry gone, a connection that drops later is not reported to the host as a
        // closed page.
        for (auto page : pages) page_windows_.erase(page);
        // Makes serve() build its poll list anew; otherwise an idle connection would stay open
        // until something else happened.
        wake_.wake();
    }

    // Queues one line for a connection, from the loop or from the I/O thread. Only the page id is
    // used, so callers without a window pass 0. Text for a connection that is gone is dropped. The
    // text must hold no line break of its own, or the client would read it as several lines.
    void send_to_page_impl(PageRef page, std::string text) override {
        {
            std::lock_guard lock(connections_mutex_);
            const auto it = connections_.find(page.page);
            if (it == connections_.end()) return;
            it->second->out += text;
            it->second->out += '\n';
        }
        // serve() asks for POLLOUT only when it saw output while building its list, so it has to
        // build the list again.
        wake_.wake();
    }

    Result<void> open_url_impl(const std::string& url) override {
        // Recorded, never launched.
        std::lock_guard lock(urls_mutex_);
        opened_urls_.push_back(url);
        return {};
    }

    // There is no system to refuse a shortcut, so each registration succeeds; presses come from
    // "headless|shortcut".
    Result<void> register_shortcut_impl(const Shortcut&) override { return {}; }

    Result<void> relaunch_impl(const std::vector<std::string>& args) override {
        // The new process takes the socket over.
        shutdown_impl();
        // In this mode the socket is given up but no new process is started here.
        if (options_.restart == RestartMode::exit_only) return {};
        return native::relaunch(args);
    }

    // False means the command is not for this backend. An unknown name after "headless|" is still
    // answered here, with an error, and counts as handled.
    bool handle_backend_command_impl(const AppHandle&, InvokeRequest& request) override {
        const std::string& command = request.command;
        if (command.starts_with("sim|")) {
            sim_command(request);
            return true;
        }
        if (!command.starts_with("headless|")) return false;
        if (command == "headless|windows") {
            request.responder.ok(windows_json());
        } else if (command == "headless|opened_urls") {
            request.responder.ok(opened_urls());
        } else if (command == "headless|shortcut") {
            shortcut_command(request);
        } else if (command == "headless|window_event") {
            window_event_command(request);
        } else {
            request.responder.err(fmt::format("unknown headless command {}", command));
        }
        return true;
    }

  private:
    // ----- records

    WindowRecord* find(WindowId id) {
        for (auto& record : windows_) {
            if (record.id == id && !record.closed) return &record;
        }
        return nullptr;
    }

    // As the event is only queued, no handler runs inside this call, and callers may go on using
    // their record pointers after it.
    void report(WindowId id, WindowEvent event) {
        // Events reach the handler through the loop, as a window system delivers them.
        post_impl([this, id, event = std::move(event)] { host_->window_event(id, event); });
    }

    void unfocus(WindowRecord& record) {
        if (!record.focused) return;
        record.focused = false;
        report(record.id, Focused{false});
    }

    // Moves the focus so that at most one open window has it. Losses are queued before the gain:
    // from window 1 to window 2, the host sees Focused{false} for 1, then Focused{true} for 2.
    // Focusing the focused window reports nothing.
    void focus(WindowId id) {
        for (auto& other : windows_) {
            if (other.id != id && !other.closed) unfocus(other);
        }
        if (WindowRecord* record = find(id); record != nullptr && !record->focused) {
            record->focused = true;
            report(id, Focused{true});
        }
    }

    // Lists the records in order of creation, closed ones included; a reader that wants open
    // windows has to look at "closed".
    Json windows_json() const {
        Json out = Json::array();
        for (const auto& r : windows_) {
            out.push_back({{"label", r.label},
                           {"url", r.url},
                           {"title", r.title},
                           {"x", r.position.x},
                           {"y", r.position.y},
                           {"width", r.size.width},
                           {"height", r.size.height},
                           {"visible", r.visible},
                           {"minimized", r.minimized},
                           {"focused", r.focused},
                           {"always_on_top", r.always_on_top},
                           {"skip_taskbar", r.skip_taskbar},
                           {"transparent", r.transparent},
                           {"decorations", r.decorations},
                           {"resizable", r.resizable},
                           {"ignores_cursor_events", r.ignores_cursor_events},
                           {"excluded_from_capture", r.excluded_from_capture},
                           {"native_handle", r.native},
                           {"closed", r.closed}});
        }
        return out;
    }

    // ----- headless commands

    void shortcut_command(InvokeRequest& request) {
        const auto text = request.args.find("shortcut");
        if (text == request.args.end() || !text->is_string()) {
            request.responder.err(invalid_args_message(request.command, "shortcut", "expected a text such as \"ctrl+shift+3\""));
            return;
        }
        ShortcutState state = ShortcutState::pressed;
        if (const auto it = request.args.find("state"); it != request.args.end()) {
            if (it->is_string() && *it == "pressed") {
                state = ShortcutState::pressed;
            } else if (it->is_string() && *it == "released") {
                state = ShortcutState::released;
            } else {
                request.responder.err(invalid_args_message(request.command, "state", "expected \"pressed\" or \"released\""));
                return;
            }
        }
        auto shortcut = parse_shortcut(text->get_ref<const std::string&>());
        if (!shortcut) {
            request.responder.err(shortcut.error());
            return;
        }
        // False from the host means that no one registered this shortcut.
        if (!host_->shortcut_event(*shortcut, state)) {
            request.responder.err(fmt::format("shortcut {} is not registered", shortcut->to_string()));
            return;
        }
        request.responder.ok(nullptr);
    }

    void window_event_command(InvokeRequest& request) {
        const auto label = request.args.find("window");
        const auto event = request.args.find("event");
        if (label == request.args.end() || !label->is_string()) {
            request.responder.err(invalid_args_message(request.command, "window", "expected a window label"));
            return;
        }
        if (event == request.args.end() || !event->is_string()) {
            request.responder.err(invalid_args_message(request.command, "event", "expected \"close_requested\", \"minimize\" or \"restore\""));
            return;
        }
        const WindowRecord* record = nullptr;
        // Closed windows are passed over, so a label used again after its window was destroyed
        // finds the new window.
        for (const auto& r : windows_) {
            if (!r.closed && r.label == label->get_ref<const std::string&>()) record = &r;
        }
        if (record == nullptr) {
            request.responder.err(fmt::format("unknown window \"{}\"", label->get<std::string>()));
            return;
        }
        const WindowId id = record->id;
        const std::string& name = event->get_ref<const std::string&>();
        if (name == "close_requested") {
            // Only the event is queued; the window stays open unless the application then destroys
            // it.
            report(id, CloseRequested{});
        } else if (name == "minimize") {
            (void)apply_impl(id, request::Minimize{});
        } else if (name == "restore") {
            (void)apply_impl(id, request::Unminimize{});
        } else {
            request.responder.err(invalid_args_message(request.command, "event", "expected \"close_requested\", \"minimize\" or \"restore\""));
            return;
        }
        request.responder.ok(nullptr);
    }

    void sim_command(InvokeRequest& request) {
        // Cuts off the four characters of "sim|": "sim|foo" is looked up as "foo".
        const std::string name = request.command.substr(4);
        SimCommand handler;
        {
            std::lock_guard lock(sim_mutex_);
            // Copied out, so that the handler runs without the lock and may register commands
            // itself.
            if (const auto it = sim_commands_.find(name); it != sim_commands_.end()) handler = it->second;
        }
        if (!handler) {
            request.responder.err(fmt::format("simulated-desktop command {} is not registered", request.command));
            return;
        }
        auto result = handler(request.args);
        if (result) {
            request.responder.ok(std::move(*result));
        } else {
            request.responder.err(std::move(result.error()));
        }
    }

    // ----- socket (I/O thread)

    void serve() {
        // Ids are not reused during a run, so a task still queued for an old connection cannot
        // reach a newer one.
        std::uint64_t next_id = 1;
        while (true) {
            // The wake pipe and the listener hold places 0 and 1, so the connection ids[i] is
            // found at items[i + 2].
            std::vector<pollfd> items{{wake_.read.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
            std::vector<std::uint64_t> ids;
            {
                std::lock_guard lock(connections_mutex_);
                if (stopping_) break;
                for (auto& [id, connection] : connections_) {
                    if (connection->close_after_flush && connection->out.empty()) continue;
                    // A closing connection is polled for output only; what its page still sends is
                    // no longer wanted.
                    short events = connection->close_after_flush ? 0 : POLLIN;
                    if (!connection->out.empty()) events |= POLLOUT;
                    items.push_back({connection->fd.get(), events, 0});
                    ids.push_back(id);
                }
                // Connections of a closed window whose last lines went out.
                std::erase_if(connections_, [](const auto& item) {
                    return item.second->close_after_flush && item.second->out.empty();
                });
            }
            if (::poll(items.data(), items.size(), -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Emptied before the next round; a byte left inside would make each poll return at
            // once.
            if (items[0].revents != 0) wake_.drain();
            if (items[1].revents & POLLIN) {
                // Takes one connection a round. Others that wait keep the listener readable, so
                // the next poll returns immediately for them.
                posix::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                // A client run by another user is not added to connections_, so none of its lines
                // are read.
                if (client.valid() && posix::peer_is_same_user(client.get())) {
                    auto connection = std::make_unique<Connection>();
                    connection->id = next_id++;
                    connection->fd = std::move(client);
                    std::lock_guard lock(connections_mutex_);
                    // Polled from the next round on, as it has no place in this round's list.
                    connections_.emplace(connection->id, std::move(connection));
                }
            }
            for (std::size_t i = 0; i < ids.size(); ++i) {
                const short revents = items[i + 2].revents;
                if (revents == 0) continue;
                if (!service_connection(ids[i], revents)) drop_connection(ids[i]);
            }
        }
        flush_before_closing();
        std::lock_guard lock(connections_mutex_);
        connections_.clear();
    }

    // What was answered before the end (the answer to "process|exit") still goes out, within a
    // short limit so that a page that does not read cannot hold the exit up.
    void flush_before_closing() {
        // One deadline for all connections together, not 500 ms for each.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        std::lock_guard lock(connections_mutex_);
        for (auto& [id, connection] : connections_) {
            while (!connection->out.empty() && std::chrono::steady_clock::now() < deadline) {
                const ssize_t sent = ::send(connection->fd.get(), connection->out.data(), connection->out.size(), MSG_NOSIGNAL);
                if (sent > 0) {
                    connection->out.erase(0, static_cast<std::size_t>(sent));
                } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                    // Waits at most 50 ms for room and then looks at the deadline again, so the
                    // end is overrun by little more than that.
                    pollfd item{connection->fd.get(), POLLOUT, 0};
                    (void)::poll(&item, 1, 50);
                } else {
                    break;
                }
            }
        }
    }

    // False when the connection is to be dropped.
    bool service_connection(std::uint64_t id, short revents) {
        Connection* connection = nullptr;
        {
            std::lock_guard lock(connections_mutex_);
            const auto it = connections_.find(id);
            if (it == connections_.end()) return true;
            connection = it->second.get();
        }
        // Only this thread removes connections, so the pointer stays valid here.
        if (revents & POLLOUT) {
            std::lock_guard lock(connections_mutex_);
            while (!connection->out.empty()) {
                // The socket may take only a part: of 100 queued bytes with 60 sent, 40 stay for
                // the next turn. MSG_NOSIGNAL turns a broken connection into an error here instead
                // of a SIGPIPE that could end the process.
                const ssize_t sent = ::send(connection->fd.get(), connection->out.data(), connection->out.size(), MSG_NOSIGNAL);
                if (sent < 0) {
                    if (errno == EAGAIN || errno == EINTR) break;
                    return false;
                }
                connection->out.erase(0, static_cast<std::size_t>(sent));
            }
        }
        // Hang-ups and errors are read as well: recv then gives the remaining bytes, the end of
        // the stream or the error, and the latter two drop the connection.
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[64 * 1024];
            const ssize_t got = ::recv(connection->fd.get(), buffer, sizeof(buffer), 0);
            if (got == 0) return false;
            // Nothing to read just now or an interrupted call is no failure; the next poll reports
            // the connection again.
            if (got < 0) return errno == EAGAIN || errno == EINTR;
            take_input(*connection, std::string_view(buffer, static_cast<std::size_t>(got)));
        }
        return true;
    }

    // Joins pieces into lines across reads. With "x" held over, the input "ab\ncd" posts the line
    // "xab" and keeps "cd" for the next read.
    void take_input(Connection& connection, std::string_view data) {
        while (!data.empty()) {
            const std::size_t newline = data.find('\n');
            const std::string_view piece = data.substr(0, newline);
            if (!connection.discarding) connection.in.append(piece);
            if (newline == std::string_view::npos) {
                if (connection.in.size() > max_line_bytes && !connection.discarding) {
                    connection.in.clear();
                    // From here on, pieces are skipped until a line end comes, so the error is
                    // sent once for the line and not for each further read.
                    connection.discarding = true;
                    send_to_page_impl(PageRef{0, connection.id}, R"({"error":"message too long"})");
                }
                return;
            }
            data.remove_prefix(newline + 1);
            // This line end belongs to the skipped line; the bytes after it start a new one.
            if (connection.discarding) {
                connection.discarding = false;
                continue;
            }
            std::string line = std::move(connection.in);
            connection.in.clear();
            // Accepts clients that end their lines with "\r\n".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            // The task carries the id, not the connection, which may be gone by the time it runs.
            // The queue keeps a connection's lines in order.
            post_impl([this, id = connection.id, line = std::move(line)] { handle_line(id, line); });
        }
    }

    // Removes the connection at once but leaves the page's entry to the loop, which alone uses
    // page_windows_. Lines posted earlier are handled before the page is reported closed.
    void drop_connection(std::uint64_t id) {
        {
            std::lock_guard lock(connections_mutex_);
            connections_.erase(id);
        }
        post_impl([this, id] {
            const auto it = page_windows_.find(id);
            // The connection never named a window, or its window has been destroyed: the host has
            // no page to close.
            if (it == page_windows_.end()) return;
            // Copied before the erase, which makes the iterator invalid.
            const WindowId window = it->second;
            page_windows_.erase(it);
            host_->page_closed(PageRef{window, id});
        });
    }

    // ----- lines (main thread)

    void send_error(std::uint64_t page, std::string_view message) {
        // Doubled braces are how fmt writes a literal one. quote() escapes the message, which may
        // hold quotation marks from a client's label.
        send_to_page_impl(PageRef{0, page}, fmt::format("{{\"error\":{}}}", support::json::quote(message)));
    }

    // Decides by page_windows_ whether a line is the opening message or belongs to a page.
    // {"window":"main"} for an open window is answered with {"ready":{"window":"main"}}; from then
    // on lines go to the host unparsed. A refused opening leaves the connection open, and the
    // client may try again.
    void handle_line(std::uint64_t page, const std::string& line) {
        if (const auto it = page_windows_.find(page); it != page_windows_.end()) {
            host_->page_message(PageRef{it->second, page}, PageOrigin::local, line);
            return;
        }
        // Until the hello, a connection is no window's page.
        auto parsed = support::json::parse(line);
        if (!parsed) {
            send_error(page, fmt::format("message is not valid JSON: {}", parsed.error().message()));
            return;
        }
        // find() is asked only of an object; for other values end() merely fills the variable, and
        // the test below refuses them first.
        const auto window = parsed->is_object() ? parsed->find("window") : parsed->end();
        if (!parsed->is_object() || window == parsed->end() || !window->is_string()) {
            send_error(page, R"(the first message must be {"window": "<label>"})");
            return;
        }
        const std::string& label = window->get_ref<const std::string&>();
        const WindowRecord* record = nullptr;
        for (const auto& r : windows_) {
            if (!r.closed && r.label == label) record = &r;
        }
        if (record == nullptr) {
            send_error(page, fmt::format("unknown window \"{}\"", label));
            return;
        }
        // Entered before the answer is queued, so a line that the client sends upon "ready"
        // already counts as the page's.
        page_windows_[page] = record->id;
        Json ready = {{"ready", {{"window", label}}}};
        send_to_page_impl(PageRef{record->id, page}, support::json::write_compact(ready));
    }

    Options options_;
    RuntimeHost* host_ = nullptr;
    std::filesystem::path socket_path_;

    // Guards the queue and the flags below; loop_cv_ is signalled when a task arrives or the loop
    // is to quit.
    std::mutex loop_mutex_;
    std::condition_variable loop_cv_;
    std::deque<Task> tasks_;
    bool quit_ = false;
    bool ended_ = false;
    int exit_code_ = 0;

    // Main thread only.
    std::vector<WindowRecord> windows_;
    // Maps a connection's id to its window, from the accepted opening message until the page or
    // the window goes.
    std::map<std::uint64_t, WindowId> page_windows_;

    mutable std::mutex urls_mutex_;
    std::vector<std::string> opened_urls_;

    std::mutex sim_mutex_;
    std::map<std::string, SimCommand> sim_commands_;

    posix::Fd listener_;
    posix::WakePipe wake_;
    // Guards connections_, each connection's output and closing flag, and stopping_.
    std::mutex connections_mutex_;
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    // Not cleared again, so one object serves a single run.
    bool stopping_ = false;
    std::optional<support::threads::JoinHandle<void>> io_thread_;
};

}  // namespace

std::unique_ptr<HeadlessRuntime> make_runtime(Options options) { return std::make_unique<Headless>(std::move(options)); }

// Null when the application runs on another kind of runtime, so callers have to test the result.
HeadlessRuntime* runtime_of(const AppHandle& app) { return dynamic_cast<HeadlessRuntime*>(&app.runtime()); }

}  // namespace quorvane::shell::headless
