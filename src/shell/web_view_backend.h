// The shared part of a backend whose windows are web views (WebKitGTK, WebView2): the posted
// tasks, the lines to pages, the table of windows, which document of a window is its page now
// (messages of a document that has gone are dropped, and so are lines for it), window events
// carried through the loop, and each window's page script. A backend built on it implements only
// the primitives: its loop (run, wake, quit), one window with its web view built from the window
// settings, how the page script's texts reach it, opening a link and grabbing a global shortcut.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/backend.h"
#include "shell/page_outbox.h"
#include "shell/page_script.h"
#include "shell/posted_tasks.h"

namespace quorvane::shell {

// One window of a web-view backend. Main thread only.
class WebViewWindow {
  public:
    virtual ~WebViewWindow() = default;
    [[nodiscard]] virtual NativeHandle native_handle() const = 0;
    [[nodiscard]] virtual Result<void> apply(const WindowRequest& request) = 0;
    [[nodiscard]] virtual WindowState state() const = 0;
    // Runs `script` in the document now shown.
    virtual void run_script(const std::string& script) = 0;
};

// What a web-view window reports to its backend, on the main thread, as it happens.
class WindowOwner {
  public:
    virtual ~WindowOwner() = default;
    virtual void window_event(WindowId id, WindowEvent event) = 0;
    // A new document was committed in the window's web view; the one before it is gone.
    virtual void document_started(WindowId id) = 0;
    // The document is gone and none has come after it yet (its web process ended).
    virtual void document_ended(WindowId id) = 0;
    // A message text posted by the document now shown.
    virtual void page_message(WindowId id, PageOrigin origin, std::string text) = 0;
};

class WebViewBackend : public Backend, protected WindowOwner {
  public:
    WebViewBackend();
    ~WebViewBackend() override;

  protected:
    // ----- the primitives

    // At build, before the first window: what the web views need (a page scheme, an environment).
    virtual Result<void> prepare_web_views(const Context& context) = 0;
    // Any thread: makes the loop call run_posted_tasks() once, soon.
    virtual void wake_loop() = 0;
    // The window `id` with its web view, built from `settings`, showing `url`; `page_script` runs
    // in each of its documents before the document's own scripts.
    virtual Result<std::unique_ptr<WebViewWindow>> make_window(WindowId id, const WindowSettings& settings,
                                                               const std::string& url,
                                                               const std::string& page_script) = 0;
    // A window the program has closed, out of the table: destroyed, unless the backend keeps it
    // for a later window (make_window).
    virtual void window_closed(std::unique_ptr<WebViewWindow> window) { window.reset(); }
    // How the page script hands its texts to this backend.
    [[nodiscard]] virtual PageTransport page_transport() const = 0;
    // Also the backend's: run_loop_impl, quit_impl, open_url_impl, register_shortcut_impl.

    // ----- for the backend

    // Main thread: the tasks posted so far, in order (what a wake leads to).
    void run_posted_tasks() { tasks_.run(); }
    // Main thread: a registered global shortcut was pressed or released.
    void shortcut_event(const Shortcut& shortcut, ShortcutState state);
    // The page files its windows serve; they live as long as the backend.
    [[nodiscard]] std::span<const EmbeddedFile> embedded_files() const { return files_; }
    // Main thread: each open window, as the backend made it.
    void for_each_window(const std::function<void(WebViewWindow&)>& visit);
    // Main thread: destroys every window. A backend's destructor calls it first, so that the
    // windows go before what they were built from.
    void close_windows();

    // ----- Backend, shared

    Result<void> prepare_impl(BackendHost& host, const Context& context) final;
    void post_impl(Task task) final { tasks_.post(std::move(task)); }
    void shutdown_impl() override { close_windows(); }
    Result<NativeHandle> create_window_impl(WindowId id, const WindowSettings& settings, const std::string& url) final;
    Result<void> apply_impl(WindowId id, const WindowRequest& request) final;
    Result<WindowState> window_state_impl(WindowId id) final;
    void destroy_window_impl(WindowId id) final;
    void send_to_page_impl(PageRef page, std::string text) final { outbox_.send(page, std::move(text)); }
    Result<void> relaunch_impl(const std::vector<std::string>& args) final;

    // ----- WindowOwner

    void window_event(WindowId id, WindowEvent event) final;
    void document_started(WindowId id) final;
    void document_ended(WindowId id) final;
    void page_message(WindowId id, PageOrigin origin, std::string text) final;

  private:
    struct Entry {
        std::unique_ptr<WebViewWindow> window;  // null while it is being made
        std::uint64_t page = 0;                 // the document now shown; 0 before the first
    };

    Entry* find(WindowId id);
    // The window still shows that document.
    bool shows(PageRef page);
    void end_page(WindowId id, Entry& entry);
    void deliver(PageRef page, const std::string& script);

    BackendHost* host_ = nullptr;
    std::vector<EmbeddedFile> files_;
    PostedTasks tasks_;
    PageOutbox outbox_;

    // Main thread only.
    std::map<WindowId, Entry> windows_;
    std::uint64_t last_page_ = 0;
};

}  // namespace quorvane::shell
