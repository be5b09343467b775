/*
 * Runs the shell's windows and pages on GTK and WebKitGTK, with one main loop that does the window
 * work. Other threads reach that loop through two mutex-guarded queues: post_impl queues tasks
 * that drain runs from an idle source, and send_to_page_impl queues lines that flush, itself a
 * posted task, turns into scripts. Window signals come in through WindowOwner and are posted as
 * well, so the host hears of them in order and outside the signal handler. make_backend must
 * succeed in initialising GTK before a GtkShell is built, and prepare_impl must run before windows
 * exist.
 */
#include "shell/gtk/gtk_backend.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "shell/gtk/key_grabs.h"
#include "shell/gtk/page_scheme.h"
#include "shell/gtk/web_window.h"
#include "shell/native.h"
#include "shell/page_script.h"
#include "support/log.h"

namespace quorvane::shell::gtk {

namespace {

constexpr std::string_view log_target = "quorvane_desktop_lib::shell::gtk";

// The shell's page script, posting its texts to the window's message handler; lines come back
// by script runs (page_receive_call).
std::string page_script_for(const std::string& label) {
    const PageTransport transport{
        .send = fmt::format("(text) => window.webkit.messageHandlers.{}.postMessage(text)", WebWindow::message_handler),
        .connect = {}};
    return page_script(label, transport);
}

class GtkShell final : public Backend, private WindowOwner {
  public:
    // The shortcut callback can exist before prepare_impl has set host_, hence its null check.
    // host_ is declared ahead of grabs_, so it is already null when grabs_ is constructed.
    GtkShell()
        : context_(webkit_web_context_new()),
          grabs_(gdk_display_get_default(), [this](const Shortcut& shortcut, ShortcutState state) {
              if (host_ != nullptr) host_->shortcut_event(shortcut, state);
          }) {}

    ~GtkShell() override {
        // The windows were created on context_, so they go before this object's reference to it is
        // dropped.
        windows_.clear();
        g_object_unref(context_);
    }

  protected:
    // ----- loop

    Result<void> prepare_impl(BackendHost& host, const Context& context) override {
        // The tasks posted for window signals use host_ without a null check, so it has to be set
        // before the first window is created.
        host_ = &host;
        files_ = context.embedded_files;
        register_page_scheme(context_, files_);
        g_set_application_name(context.config.product_name.c_str());
        return {};
    }

    int run_loop_impl(Task on_ready) override {
        // Runs before gtk_main, on the same thread; tasks it posts wait in the queue until the
        // loop turns.
        on_ready();
        gtk_main();
        return exit_code_;
    }

    void post_impl(Task task) override {
        std::lock_guard lock(tasks_mutex_);
        tasks_.push_back(std::move(task));
        // One idle source serves the whole queue: three posts before the loop gets to it lead to
        // one drain that runs all three in order.
        if (drain_scheduled_) return;
        drain_scheduled_ = true;
        // The default priority ranks above GTK's redraw and ordinary idle work, so posted tasks do
        // not wait behind those. GLib allows this call from any thread.
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
    }

    void quit_impl(int code) override {
        // Stored before the loop is told to stop, because run_loop_impl returns it once gtk_main
        // ends. gtk_main_quit is meant for a running loop, which the level check establishes.
        exit_code_ = code;
        if (gtk_main_level() > 0) gtk_main_quit();
    }

    void shutdown_impl() override { windows_.clear(); }

    // ----- windows

    Result<NativeHandle> create_window_impl(WindowId id, const WindowSettings& settings,
                                            const std::string& url) override {
        auto window = WebWindow::create(*this, context_, id, settings, url, page_script_for(settings.label));
        if (!window) return std::unexpected(window.error());
        // Read before the move below leaves the local pointer empty. When creation fails, nothing
        // has been added to windows_.
        const NativeHandle native = (*window)->native_handle();
        windows_[id] = std::move(*window);
        return native;
    }

    Result<void> apply_impl(WindowId id, const WindowRequest& request) override {
        WebWindow* window = find(id);
        if (window == nullptr) return fail(ErrorKind::not_found, "the window is gone");
        return window->apply(request);
    }

    Result<WindowState> window_state_impl(WindowId id) override {
        WebWindow* window = find(id);
        if (window == nullptr) return fail(ErrorKind::not_found, "the window is gone");
        return window->state();
    }

    void destroy_window_impl(WindowId id) override { windows_.erase(id); }

    // Any thread. Lines queued while the main thread is busy reach their page in one script run.
    void send_to_page_impl(PageRef page, std::string text) override {
        {
            std::lock_guard lock(outbox_mutex_);
            outbox_.emplace_back(page, std::move(text));
            if (flush_scheduled_) return;
            flush_scheduled_ = true;
        }
        // Posted after outbox_mutex_ is released, so the outbox and task locks are never held
        // together and need no lock order.
        post_impl([this] { flush(); });
    }

    Result<void> open_url_impl(const std::string& url) override {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            // The text is copied into the message before g_error_free releases it.
            std::string message = fmt::format("the desktop could not open the link: {}", error->message);
            g_error_free(error);
            return fail(ErrorKind::os, std::move(message));
        }
        return {};
    }

    Result<void> register_shortcut_impl(const Shortcut& shortcut) override { return grabs_.add(shortcut); }

    Result<void> relaunch_impl(const std::vector<std::string>& args) override { return native::relaunch(args); }

  private:
    static gboolean drain(gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        std::deque<Task> tasks;
        {
            std::lock_guard lock(self->tasks_mutex_);
            // Taking the whole queue lets the tasks run without the lock, which post_impl needs if
            // a task posts another. With the flag cleared in the same step, such a task schedules
            // a new drain instead of extending this one.
            tasks.swap(self->tasks_);
            self->drain_scheduled_ = false;
        }
        for (auto& task : tasks) task();
        // Removes this idle source; the next post_impl adds a fresh one.
        return G_SOURCE_REMOVE;
    }

    // Null for a window that has been destroyed. The pointer is owned by windows_ and is invalid
    // once that entry is erased, so look it up again in each task.
    WebWindow* find(WindowId id) {
        const auto it = windows_.find(id);
        return it == windows_.end() ? nullptr : it->second.get();
    }

    void flush() {
        std::vector<std::pair<PageRef, std::string>> lines;
        {
            std::lock_guard lock(outbox_mutex_);
            lines.swap(outbox_);
            flush_scheduled_ = false;
        }
        std::map<PageRef, std::string> scripts;
        // Joins the lines per page in the order they were sent: A for page 1, B for page 2 and C
        // for page 1 give two scripts, A then C for page 1 and B for page 2.
        for (const auto& [page, text] : lines) scripts[page] += page_receive_call(text);
        for (const auto& [page, script] : scripts) {
            WebWindow* window = find(page.window);
            // A page that has gone (reload, window closed) gets nothing.
            if (window == nullptr || window->page() != page.page) continue;
            window->run_script(script);
        }
    }

    // ----- WindowOwner (signals of the windows, on the main thread)

    void window_event(WindowId id, WindowEvent event) override {
        // Through the loop, so that a handler may close the window whose signal this is.
        post_impl([this, id, event = std::move(event)] { host_->window_event(id, event); });
    }

    // One counter serves all windows, starting at 1, so a reloaded document gets a number
    // different from its predecessor's. The page comparisons in flush and page_message rely on
    // that.
    std::uint64_t page_started(WindowId) override { return ++last_page_; }

    void page_ended(WindowId id, std::uint64_t page) override {
        // Uses the same queue as page_message, so messages posted before the page ended are
        // handled before the host hears of its closing.
        post_impl([this, id, page] { host_->page_closed(PageRef{id, page}); });
    }

    void page_message(WindowId id, std::uint64_t page, PageOrigin origin, std::string text) override {
        post_impl([this, id, page, origin, text = std::move(text)] {
            // Only while that document is still shown.
            WebWindow* window = find(id);
            // Checked when the task runs, not when the message arrives, since a reload or a
            // destroy may come in between.
            if (window == nullptr || window->page() != page) return;
            host_->page_message(PageRef{id, page}, origin, text);
        });
    }

    WebKitWebContext* context_;
    BackendHost* host_ = nullptr;
    std::vector<EmbeddedFile> files_;
    int exit_code_ = 0;

    std::mutex tasks_mutex_;
    std::deque<Task> tasks_;
    bool drain_scheduled_ = false;

    std::mutex outbox_mutex_;
    std::vector<std::pair<PageRef, std::string>> outbox_;
    bool flush_scheduled_ = false;

    // Main thread only.
    KeyGrabs grabs_;
    // Owns the windows: erasing an entry destroys its WebWindow, which is why signals are posted
    // rather than handled in place.
    std::map<WindowId, std::unique_ptr<WebWindow>> windows_;
    std::uint64_t last_page_ = 0;
};

}  // namespace

Result<std::unique_ptr<Backend>> make_backend() {
    // Key grabs and input shapes are X11's; on a Wayland session this runs on XWayland.
    gdk_set_allowed_backends("x11");
    // Unlike gtk_init, this returns false when no display can be opened, so the failure can be
    // passed on as a Result.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(ErrorKind::unavailable, fmt::format("cannot open the display \"{}\"", display ? display : ""));
    }
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return fail(ErrorKind::unavailable, "the display is not X11");
    // The constructor hands the default display to the key grabs, so it may run only after the
    // checks above.
    return std::unique_ptr<Backend>(std::make_unique<GtkShell>());
}

}  // namespace quorvane::shell::gtk
