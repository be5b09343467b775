#include "shell/gtk/gtk_shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/gtk/gtk_key_grabs.h"
#include "shell/gtk/gtk_overlay_stack.h"
#include "shell/gtk/gtk_page_scheme.h"
#include "shell/gtk/gtk_url_opener.h"
#include "shell/gtk/gtk_web_window.h"
#include "shell/web_view_backend.h"

namespace quorvane::shell::gtk {

namespace {

// The program's pages are a few small documents of its own, loaded again for each capture's
// overlays: the memory cache keeps their script, style sheet and fonts decoded from one load to
// the next, so only the document is served again (without it, every load took them all in anew;
// the first selector of a run came on the screen about a second later). A memory limit past
// which the web process frees what it can (JavaScript's garbage, its caches).
constexpr unsigned web_process_memory_limit_mb = 192;

WebKitWebContext* make_web_context() {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, web_process_memory_limit_mb);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
    // Never killed for its memory: the windows' pages would go with it.
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 5.0);
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    return context;
}

class GtkShell final : public WebViewBackend {
  public:
    explicit GtkShell(MonitorLayout monitors)
        : monitors_(std::move(monitors)),
          context_(make_web_context()),
          grabs_(gdk_display_get_default(),
                 [this](const Shortcut& shortcut, ShortcutState state) { shortcut_event(shortcut, state); }),
          overlays_(gdk_display_get_default()) {}

    ~GtkShell() override {
        live_->shell = nullptr;
        close_windows();
        spares_.clear();
        g_object_unref(context_);
    }

  protected:
    // ----- loop

    Result<void> prepare_web_views(const Context& context) override {
        register_page_scheme(context_, embedded_files());
        g_set_application_name(context.config.product_name.c_str());
        return {};
    }

    int run_loop_impl(Task on_ready) override {
        on_ready();
        gtk_main();
        return exit_code_;
    }

    // The idle source outlives this shell when the loop ends before it runs: it holds the token,
    // which the destructor empties, not the shell itself.
    void wake_loop() override {
        g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::shared_ptr<LiveShell>(live_),
                        [](gpointer token) { delete static_cast<std::shared_ptr<LiveShell>*>(token); });
    }

    void quit_impl(int code) override {
        exit_code_ = code;
        if (gtk_main_level() > 0) gtk_main_quit();
    }

    // ----- windows

    Result<std::unique_ptr<WebViewWindow>> make_window(WindowId id, const WindowSettings& settings,
                                                       const std::string& url,
                                                       const std::string& page_script) override {
        for (auto it = spares_.begin(); it != spares_.end(); ++it) {
            if (!(*it)->can_become(settings)) continue;
            std::unique_ptr<GtkWebWindow> window = std::move(*it);
            spares_.erase(it);
            window->reuse(id, settings, url);
            return std::unique_ptr<WebViewWindow>(std::move(window));
        }
        // A window's web view is related to the first one's, to share its web process (see make_view).
        WebKitWebView* related = nullptr;
        for_each_window([&](WebViewWindow& window) {
            if (related == nullptr) related = static_cast<GtkWebWindow&>(window).web_view();
        });
        auto window = GtkWebWindow::create(
            *this, context_, related, overlays_, id, settings, url, page_script,
            [this] { return grabs_.last_press_time(); }, monitors_);
        if (!window) return std::unexpected(window.error());
        return std::unique_ptr<WebViewWindow>(std::move(*window));
    }

    // The capture overlays (countdown, border) open and close with each capture: their windows
    // and web views are kept, one of each kind, for the next, which then paints its page within a
    // few frames; built anew each time, their memory was not all given back. The region selector
    // (the overlay that takes the keyboard) is built anew: it draws with GL, and kept hidden its
    // GL surfaces stay with it (about 100 MB of the web process).
    void window_closed(std::unique_ptr<WebViewWindow> closed) override {
        auto* window = static_cast<GtkWebWindow*>(closed.get());
        if (!window->settings().overlay || window->settings().focus) return;
        window->retire();
        std::erase_if(spares_, [&](const auto& spare) { return spare->can_become(window->settings()); });
        spares_.push_back(std::unique_ptr<GtkWebWindow>(static_cast<GtkWebWindow*>(closed.release())));
    }

    // The page script posts its texts to the window's message handler; lines come back by script
    // runs (page_receive_call).
    PageTransport page_transport() const override {
        return {.send = fmt::format("(text) => window.webkit.messageHandlers.{}.postMessage(text)",
                                    GtkWebWindow::message_handler),
                .connect = {}};
    }

    Result<void> open_url_impl(const std::string& url) override { return open_url_on_desktop(url); }

    Result<void> register_shortcut_impl(const Shortcut& shortcut) override { return grabs_.add(shortcut); }

  private:
    // Set and emptied on the main thread, where the idle sources also run.
    struct LiveShell {
        GtkShell* shell;
    };

    static gboolean run_posted(gpointer token) {
        if (GtkShell* shell = (*static_cast<std::shared_ptr<LiveShell>*>(token))->shell) shell->run_posted_tasks();
        return G_SOURCE_REMOVE;
    }

    std::shared_ptr<LiveShell> live_ = std::make_shared<LiveShell>(LiveShell{this});

    MonitorLayout monitors_;
    WebKitWebContext* context_;
    int exit_code_ = 0;
    // Main thread only.
    GtkKeyGrabs grabs_;
    GtkOverlayStack overlays_;
    std::vector<std::unique_ptr<GtkWebWindow>> spares_;  // retired, for the next of their kind
};

}  // namespace

Result<std::unique_ptr<Backend>> make_backend(MonitorLayout monitors) {
    // Key grabs and input shapes are X11's; on a Wayland session this runs on XWayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(ErrorKind::unavailable, fmt::format("cannot open the display \"{}\"", display ? display : ""));
    }
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return fail(ErrorKind::unavailable, "the display is not X11");
    // The program's scale zooms every page whole; the desktop's font DPI (Xft.dpi), which that
    // scale already holds, would enlarge the text once more, out of its layout.
    if (monitors) g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", 96 * 1024, nullptr);
    return std::unique_ptr<Backend>(std::make_unique<GtkShell>(std::move(monitors)));
}

}  // namespace quorvane::shell::gtk
