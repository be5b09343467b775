// The backend interface of the desktop shell. The shared part (bridge protocol, reply
// correlation, permission check, services, state, events) lives in the shell itself; a backend
// implements only the primitives below (the *_impl hooks).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/context.h"
#include "shell/error.h"
#include "shell/events.h"
#include "shell/invoke.h"
#include "shell/permissions.h"
#include "shell/shortcut.h"
#include "shell/window_id.h"
#include "shell/window_settings.h"
#include "shell/window_state.h"
#include "support/thread_identity.h"

namespace quorvane::shell {

class AppHandle;

// One page: a window's web view (or, on the headless shell, one connection acting as it).
struct PageRef {
    WindowId window = 0;
    std::uint64_t page = 0;
    friend bool operator==(const PageRef&, const PageRef&) = default;
    friend auto operator<=>(const PageRef&, const PageRef&) = default;
};

namespace request {
struct Show {};
struct Hide {};
struct Minimize {};
struct Unminimize {};
struct SetFocus {};
struct SetPosition {
    LogicalPosition position;
    std::optional<double> scale;  // as WindowSettings::position_scale
};
struct SetSize {
    LogicalSize inner_size;
};
struct SetTitle {
    std::string title;
};
struct SetAlwaysOnTop {
    bool on = false;
};
struct SetIgnoreCursorEvents {
    bool ignore = false;
};
}  // namespace request

using WindowRequest = std::variant<request::Show, request::Hide, request::Minimize, request::Unminimize,
                                   request::SetFocus, request::SetPosition, request::SetSize, request::SetTitle,
                                   request::SetAlwaysOnTop, request::SetIgnoreCursorEvents>;

// What a backend reports to the shared part. Every call is made on the main thread.
class BackendHost {
  public:
    virtual ~BackendHost() = default;
    // One message of the page bridge, as text ({"id": N, "cmd": ..., "args": {...}}).
    virtual void page_message(PageRef page, PageOrigin origin, std::string_view text) = 0;
    // The page went away (reload, window gone, connection closed): its listeners end.
    virtual void page_closed(PageRef page) = 0;
    // A window event; for a CloseRequested the shared part destroys the window unless the
    // handler prevented the close.
    virtual void window_event(WindowId window, const WindowEvent& event) = 0;
    // A registered global shortcut was pressed or released; false when it is not registered.
    virtual bool shortcut_event(const Shortcut& shortcut, ShortcutState state) = 0;
    // The handle of the application, for backend commands.
    [[nodiscard]] virtual AppHandle app() = 0;
};

class Backend {
  public:
    using Task = std::function<void()>;

    Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;
    virtual ~Backend() = default;

    // Any thread.
    void post(Task task) { post_impl(std::move(task)); }
    [[nodiscard]] bool on_main_thread() const;
    // Ends the loop with `code` (posted: tasks queued before it still run).
    void quit(int code);
    // Sends one line of the page bridge to a page; dropped when the page is gone.
    void send_to_page(PageRef page, std::string text) { send_to_page_impl(page, std::move(text)); }

    // At build, after the services have initialised.
    [[nodiscard]] Result<void> prepare(BackendHost& host, const Context& context) {
        return prepare_impl(host, context);
    }
    // Runs the loop on the calling thread, which becomes the main thread; `on_ready` runs first,
    // before any posted task. Returns the exit code.
    int run_loop(Task on_ready);
    // The loop has ended or the program restarts: release sockets and files.
    void shutdown() { shutdown_impl(); }

    // Main thread only.
    [[nodiscard]] Result<NativeHandle> create_window(WindowId id, const WindowSettings& settings,
                                                     const std::string& url) {
        return create_window_impl(id, settings, url);
    }
    [[nodiscard]] Result<void> apply(WindowId id, const WindowRequest& request) { return apply_impl(id, request); }
    [[nodiscard]] Result<WindowState> window_state(WindowId id) { return window_state_impl(id); }
    void destroy_window(WindowId id) { destroy_window_impl(id); }
    // Any thread.
    [[nodiscard]] Result<void> open_url(const std::string& url) { return open_url_impl(url); }
    // At build, before the loop runs (the global-shortcut service registers its shortcuts then).
    [[nodiscard]] Result<void> register_shortcut(const Shortcut& shortcut) { return register_shortcut_impl(shortcut); }
    // Starts the program again with `args` (the program path first); the caller then exits.
    [[nodiscard]] Result<void> relaunch(const std::vector<std::string>& args) { return relaunch_impl(args); }

  protected:
    virtual Result<void> prepare_impl(BackendHost& host, const Context& context) = 0;
    virtual int run_loop_impl(Task on_ready) = 0;
    virtual void post_impl(Task task) = 0;
    virtual void quit_impl(int code) = 0;
    virtual void shutdown_impl() = 0;
    virtual Result<NativeHandle> create_window_impl(WindowId id, const WindowSettings& settings,
                                                    const std::string& url) = 0;
    virtual Result<void> apply_impl(WindowId id, const WindowRequest& request) = 0;
    virtual Result<WindowState> window_state_impl(WindowId id) = 0;
    virtual void destroy_window_impl(WindowId id) = 0;
    virtual void send_to_page_impl(PageRef page, std::string text) = 0;
    virtual Result<void> open_url_impl(const std::string& url) = 0;
    virtual Result<void> register_shortcut_impl(const Shortcut& shortcut) = 0;
    virtual Result<void> relaunch_impl(const std::vector<std::string>& args) = 0;

  private:
    std::atomic<support::threads::ThreadId> main_thread_{};
};

}  // namespace quorvane::shell
