/*
 * Stands in for a windowed backend: windows are kept as records, and a page is a client connected
 * to a socket that exchanges lines of text. Socket callbacks post each line to the task loop,
 * where handle_line() ties the connection to a window on its first valid message and hands later
 * lines to the host. Window events take the same loop on their way to the host. prepare_impl() has
 * to run before posted work reaches the host, since it stores the host pointer and starts the
 * socket. builder() packs the backend and its extra commands into an application builder.
 */
#include "shell/headless/headless_shell.h"

#include <fmt/format.h>

#include <iostream>
#include <map>
#include <mutex>

#include "shell/detail/page_bridge.h"
#include "shell/headless/headless_commands.h"
#include "shell/headless/headless_task_loop.h"
#include "shell/headless/headless_window_records.h"
#include "shell/native.h"
#include "support/environment.h"
#include "support/json.h"

namespace quorvane::shell::headless {

namespace {

// How backend_of() finds the headless backend of an application.
struct Registered {
    // Not owned. It is null only in a default-made value; prepare_impl() stores the shell itself
    // here.
    HeadlessShell* backend = nullptr;
};

// The headless shell: the task loop, the window records, the page socket and the headless-only
// commands put together behind the shell's backend interface.
class HeadlessShellImpl final : public HeadlessShell {
  public:
    // options_ is declared before windows_, so the screen read here comes from the already
    // moved-in options. Keep that member order.
    explicit HeadlessShellImpl(Options options)
        : options_(std::move(options)),
          windows_(options_.screen, [this](WindowId id, WindowEvent event) { report(id, std::move(event)); }) {}
    ~HeadlessShellImpl() override { shutdown_impl(); }

    std::unique_ptr<Service> test_commands() override {
        return make_headless_commands({
            .host = [this]() -> BackendHost& { return *host_; },
            .windows = windows_,
            .report = [this](WindowId id, WindowEvent event) { report(id, std::move(event)); },
            .opened_urls = [this] { return opened_urls(); },
        });
    }

    std::filesystem::path socket_path() const override { return socket_path_; }

    // Returns a copy made under the lock, so the caller's list doesn't change when another URL is
    // opened.
    std::vector<std::string> opened_urls() const override {
        std::lock_guard lock(urls_mutex_);
        return opened_urls_;
    }

    void set_window_state_unreadable(std::string label, bool unreadable) override {
        // The change takes effect when the loop reaches the task, not when this call returns. The
        // result is dropped, so the caller doesn't learn whether it succeeded.
        loop_.post(
            [this, label = std::move(label), unreadable] { (void)windows_.set_state_unreadable(label, unreadable); });
    }

  protected:
    // ----- loop

    Result<void> prepare_impl(BackendHost& host, const Context& context) override {
        // Set before the socket starts, because tasks posted by its callbacks use host_.
        host_ = &host;
        // The application's state goes before its backend does.
        host.app().manage(Registered{this});
        if (options_.socket_path) {
            // The path in the options wins, then the environment setting, where an empty value
            // counts as unset, then the runtime directory. There an identifier "demo" gives the
            // file name "demo.headless.sock".
            socket_path_ = *options_.socket_path;
        } else if (const auto env = support::environment_setting("QUORVANE_HEADLESS_SOCKET"); env && !env->empty()) {
            socket_path_ = *env;
        } else {
            auto dir = posix::runtime_dir(context.config.identifier);
            if (!dir) return std::unexpected(dir.error());
            socket_path_ = *dir / fmt::format("{}.headless.sock", context.config.identifier);
        }
        auto started =
            socket_.start(socket_path_,
                          {
                              .line =
                                  [this](std::uint64_t page, std::string line) {
                                      loop_.post([this, page, line = std::move(line)] {
                                          handle_line(page, line);
                                          // Reported only after handle_line() returns, so the
                                          // socket hears of lines that were processed, not merely
                                          // queued.
                                          socket_.line_handled(page);
                                      });
                                  },
                              .closed = [this](std::uint64_t page) { loop_.post([this, page] { page_gone(page); }); },
                          },
                          options_.page_limits);
        if (!started) return started;
        if (options_.announce_socket) {
            std::ostream& out = options_.announce ? *options_.announce : std::cout;
            // std::endl flushes, so a process reading this output through a pipe gets the path
            // while the shell is still running.
            out << "headless socket: " << socket_path_.string() << std::endl;
        }
        return {};
    }

    int run_loop_impl(Task on_ready) override { return loop_.run(std::move(on_ready)); }
    void post_impl(Task task) override { loop_.post(std::move(task)); }
    void quit_impl(int code) override { loop_.quit(code); }
    // Runs from the destructor and also from relaunch_impl(), so stopping the socket has to be
    // repeatable.
    void shutdown_impl() override { socket_.stop(); }

    // ----- windows

    Result<NativeHandle> create_window_impl(WindowId id, const WindowSettings& settings,
                                            const std::string& url) override {
        return windows_.create(id, settings, url);
    }

    Result<void> apply_impl(WindowId id, const WindowRequest& request) override { return windows_.apply(id, request); }

    Result<WindowState> window_state_impl(WindowId id) override { return windows_.state(id); }

    void destroy_window_impl(WindowId id) override {
        if (!windows_.state(id)) return;
        windows_.close(id);
        // Its pages are gone with it.
        std::vector<std::uint64_t> pages;
        // Page numbers are collected first because the socket needs the list and erasing inside
        // the loop would invalidate the iterator. With pages 4 and 9 on window 1 and page 7 on
        // window 2, destroying window 1 collects 4 and 9 and leaves 7.
        for (auto it = page_windows_.begin(); it != page_windows_.end(); ++it) {
            if (it->second == id) pages.push_back(it->first);
        }
        socket_.close_after_flush(pages);
        // With the entry erased, a later closed callback for the page finds nothing in
        // page_gone(), so the host gets no page_closed() for it.
        for (auto page : pages) page_windows_.erase(page);
    }

    void send_to_page_impl(PageRef page, std::string text) override { socket_.send(page.page, text); }

    Result<void> open_url_impl(const std::string& url) override {
        // Recorded, never launched.
        std::lock_guard lock(urls_mutex_);
        opened_urls_.push_back(url);
        return {};
    }

    // Accepts every shortcut and records nothing.
    Result<void> register_shortcut_impl(const Shortcut&) override { return {}; }

    Result<void> relaunch_impl(const std::vector<std::string>& args) override {
        // The new process takes the socket over.
        shutdown_impl();
        // In this mode success means only that the socket was stopped; no new process is started.
        if (options_.restart == RestartMode::exit_only) return {};
        return native::relaunch(args);
    }

  private:
    void report(WindowId id, WindowEvent event) {
        // Events reach the handler through the loop, as a window system delivers them.
        loop_.post([this, id, event = std::move(event)] { host_->window_event(id, event); });
    }

    // ----- pages (main thread)

    void page_gone(std::uint64_t page) {
        const auto it = page_windows_.find(page);
        // A connection that closes before a valid hello has no entry, and the host never knew of
        // it.
        if (it == page_windows_.end()) return;
        // Copied before the erase, which invalidates the iterator. The entry is gone by the time
        // the host is told.
        const WindowId window = it->second;
        page_windows_.erase(it);
        host_->page_closed(PageRef{window, page});
    }

    void send_error(std::uint64_t page, std::string_view message) {
        socket_.send(page, detail::encode_error_line(message));
    }

    // The first valid line binds the page: {"window":"main"} is answered with
    // {"ready":{"window":"main"}}. Every later line goes to the host unparsed, even one that looks
    // like another hello. A rejected line leaves the page unbound, so the client can try again on
    // the same connection.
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
        const auto window = parsed->is_object() ? parsed->find("window") : parsed->end();
        // Rejects input such as [1], {} and {"window": 3}. The string check has to come before
        // get_ref() below, which requires a string.
        if (!parsed->is_object() || window == parsed->end() || !window->is_string()) {
            send_error(page, R"(the first message must be {"window": "<label>"})");
            return;
        }
        const std::string& label = window->get_ref<const std::string&>();
        const WindowRecord* record = windows_.find_open(label);
        if (record == nullptr) {
            send_error(page, fmt::format("unknown window \"{}\"", label));
            return;
        }
        // Only the id is kept, not the record pointer, so the map doesn't depend on how long the
        // record lives.
        page_windows_[page] = record->id;
        support::json::Ordered ready = {{"ready", {{"window", label}}}};
        socket_.send(page, support::json::write_compact(ready));
    }

    Options options_;
    BackendHost* host_ = nullptr;
    std::filesystem::path socket_path_;
    HeadlessTaskLoop loop_;

    // Main thread only.
    HeadlessWindowRecords windows_;
    // Maps a connection to its window from the accepted hello until either side closes. Several
    // pages can share one window.
    std::map<std::uint64_t, WindowId> page_windows_;

    mutable std::mutex urls_mutex_;
    std::vector<std::string> opened_urls_;

    // Last: its I/O thread, which posts to the loop, ends first.
    HeadlessPageSocket socket_;
};

}  // namespace

std::unique_ptr<HeadlessShell> make_backend(Options options) {
    return std::make_unique<HeadlessShellImpl>(std::move(options));
}

Builder builder(Options options) {
    auto backend = make_backend(std::move(options));
    // Taken before the backend is moved away. The commands hold callbacks into the shell object,
    // whose address stays the same when the unique_ptr moves, so they must not be called once the
    // shell is destroyed.
    auto commands = backend->test_commands();
    Builder builder(std::move(backend));
    builder.service(std::move(commands));
    return builder;
}

// Returns null for an application whose state holds no Registered entry, which includes one whose
// prepare_impl() has not run yet. The caller doesn't own the result.
HeadlessShell* backend_of(const AppHandle& app) {
    const auto found = app.try_state<Registered>();
    return found ? found->backend : nullptr;
}

}  // namespace quorvane::shell::headless
