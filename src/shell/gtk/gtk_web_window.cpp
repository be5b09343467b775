#include "shell/gtk/gtk_web_window.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/gtk/gtk_overlay_stack.h"
#include "shell/gtk/gtk_page_scheme.h"
#include "shell/page_address.h"
#include "support/log.h"

namespace quorvane::shell::gtk {

namespace {

constexpr std::string_view log_target = "quorvane_desktop_lib::shell::gtk";

int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// GTK's monitors, for a shell given none of the program's: at GTK's window scale.
std::vector<MonitorArea> toolkit_monitors(GdkDisplay* display, int scale) {
    std::vector<MonitorArea> out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        out.push_back({{long{area.x} * scale, long{area.y} * scale, long{area.x + area.width} * scale,
                        long{area.y + area.height} * scale},
                       static_cast<double>(scale),
                       gdk_monitor_is_primary(monitor) != FALSE});
    }
    return out;
}

// Runs in each document of a window before the page's own scripts and tells the shell how far the
// page has come: "ready" once its view is mounted (an element of the body other than a script has
// content) and the fonts that its layout asks for have loaded, which a hidden page gets to as
// well; then "painted" at the frame after the first one drawn since, each time the window comes
// on the screen.
constexpr std::string_view page_progress_handler = "quorvaneProgress";
constexpr std::string_view page_progress_script = R"js((() => {
  const post = (text) => window.webkit.messageHandlers.quorvaneProgress.postMessage(text);
  const paint = () => requestAnimationFrame(() => requestAnimationFrame(() => post("painted")));
  const mounted = () =>
    document.body !== null &&
    Array.from(document.body.children).some((child) => child.tagName !== "SCRIPT" && child.firstElementChild !== null);
  let ready = false;
  const check = () => {
    if (ready || !mounted()) return;
    ready = true;
    observer.disconnect();
    void document.documentElement.offsetHeight;
    const done = () => {
      post("ready");
      paint();
    };
    document.fonts.ready.then(done, done);
  };
  const observer = new MutationObserver(check);
  observer.observe(document, { childList: true, subtree: true });
  document.addEventListener("visibilitychange", () => {
    if (ready && document.visibilityState === "visible") paint();
  });
})();)js";

// Far off every monitor: an overlay renders its first frame there before it takes its place.
constexpr int off_screen = -30000;

// Whether a window manager runs on the window's screen: it is the one client that redirects the
// root window's structure requests (every window manager, EWMH or not, must).
bool window_manager_runs(GtkWidget* window) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    Display* display = gdk_x11_display_get_xdisplay(gdk_screen_get_display(screen));
    XWindowAttributes root{};
    if (XGetWindowAttributes(display, gdk_x11_window_get_xid(gdk_screen_get_root_window(screen)), &root) == 0)
        return true;
    return (root.all_event_masks & SubstructureRedirectMask) != 0;
}

// How long after a global shortcut's press a focus request answers it (the shortcut's handler
// asks at once; the main thread may be busy for a moment).
constexpr std::uint32_t shortcut_answer_ms = 3000;

// Navigation stays on the program's pages (or the one outside address a window was opened with);
// new windows are never opened from a page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    const auto* window_url = static_cast<const std::string*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string_view target = uri != nullptr ? uri : "";
    const Destination destination = is_page_url(target) ? Destination::program_page : Destination::elsewhere;
    if (navigation_allowed(target, destination, *window_url)) return FALSE;
    support::log::warn(log_target, "a page tried to navigate away from the program's pages; refused");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A capture overlay (countdown, border, badge) paints little but animates for as long as it is
// up: its ring and dot move in steps (below).
bool is_capture_overlay(const WindowSettings& s) { return s.overlay && !s.focus; }

// Drawn without GL, a page has only its changed parts painted again (a GL surface is composited
// whole at every frame, by the CPU where there is no GPU), its first frame comes without the
// set-up of GL compositing (where there is no GPU, Mesa's software renderer compiling its shaders:
// seconds on a first start), and no GL driver is loaded for it (about 50 MB resident in the
// program and as much in its web process). The selector keeps GL: without it, a part of its
// transparent page that turns clear (the selection's hole in the dimming) keeps what was drawn
// there before.
bool draws_without_gl(const WindowSettings& s) { return !s.transparent || is_capture_overlay(s); }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // no browser menu over the program's pages
}

// The window's own colour, which shows until the page paints (GTK's theme would show its grey).
void paint_background(GtkWidget* window, const Color& c) {
    GtkCssProvider* provider = gtk_css_provider_new();
    const std::string css =
        fmt::format("window {{ background-color: rgba({}, {}, {}, {:.4f}); background-image: none; }}", c.red, c.green,
                    c.blue, c.alpha / 255.0);
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

}  // namespace

GtkWebWindow::GtkWebWindow(WindowOwner& owner, GtkOverlayStack& overlays, WindowId id, const WindowSettings& settings,
                           LastShortcutTime last_shortcut_time, MonitorLayout monitors)
    : owner_(owner),
      overlays_(overlays),
      id_(id),
      settings_(settings),
      last_shortcut_time_(std::move(last_shortcut_time)),
      layout_(std::move(monitors)),
      title_(settings.title) {}

Result<std::unique_ptr<GtkWebWindow>> GtkWebWindow::create(WindowOwner& owner, WebKitWebContext* context,
                                                           WebKitWebView* related_view, GtkOverlayStack& overlays,
                                                           WindowId id, const WindowSettings& settings,
                                                           const std::string& url, const std::string& page_script,
                                                           LastShortcutTime last_shortcut_time,
                                                           MonitorLayout monitors) {
    std::unique_ptr<GtkWebWindow> window(
        new GtkWebWindow(owner, overlays, id, settings, std::move(last_shortcut_time), std::move(monitors)));
    window->build(context, related_view, url, page_script);
    if (window->native_ == 0) return fail(ErrorKind::os, "the window has no X11 window (not an X11 display?)");
    return window;
}

void GtkWebWindow::build(WebKitWebContext* context, WebKitWebView* related_view, const std::string& url,
                         const std::string& page_script) {
    make_frame();
    add_page_scripts(page_script);
    make_view(context, related_view, url);
    size_and_place();
    connect_window_signals();

    gtk_widget_show(GTK_WIDGET(view_));
    // Keys go to the page whenever the window has the focus.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    gtk_widget_realize(window_);
    if (GdkWindow* native = gtk_widget_get_window(window_); native != nullptr && GDK_IS_X11_WINDOW(native)) {
        native_ = gdk_x11_window_get_xid(native);
    }
    webkit_web_view_load_uri(view_, to_view_url(url).c_str());
    if (settings_.visible) show();
}

void GtkWebWindow::make_frame() {
    const WindowSettings& s = settings_;
    // An overlay is override-redirect (a popup): no window manager moves, decorates or focuses it.
    window_ = gtk_window_new(s.overlay ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, s.title.c_str());
    gtk_window_set_decorated(window, s.decorations);
    gtk_window_set_resizable(window, s.resizable);
    gtk_window_set_keep_above(window, s.always_on_top);
    gtk_window_set_keep_below(window, s.always_on_bottom && !s.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, s.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, s.skip_taskbar);
    gtk_window_set_focus_on_map(window, s.focus);
    gtk_window_set_accept_focus(window, s.focusable && (!s.overlay || s.focus));
    gtk_window_set_deletable(window, s.closable);
    if (s.visible_on_all_workspaces) gtk_window_stick(window);
    if (s.overlay) {
        // What compositors and screen readers go by for an unmanaged window over the others.
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    } else if (!s.decorations && !s.shadow) {
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    }

    if (s.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window_);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
        gtk_widget_set_app_paintable(window_, TRUE);
        g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);
        g_signal_connect_after(window_, "draw", G_CALLBACK(on_drawn), this);
    } else if (s.background_color) {
        paint_background(window_, *s.background_color);
    }
}

void GtkWebWindow::add_page_scripts(const std::string& page_script) {
    // The page bridge: a message handler the page posts to, and the shell's script before the page's own.
    auto* content = webkit_user_content_manager_new();
    content_ = content;
    const std::string handler(message_handler);
    g_signal_connect(content, ("script-message-received::" + handler).c_str(), G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler(content, handler.c_str());
    WebKitUserScript* script = webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    if (is_capture_overlay(settings_)) {
        // The border page's ring and badge dot then move at about 10 frames a second: painted by
        // the CPU, each frame of the ring's glow costs the whole ring.
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
            ":root { --overlay-ring-timing: steps(45); --overlay-dot-timing: steps(16); }",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, sheet);
        webkit_user_style_sheet_unref(sheet);
    }
    const std::string progress_handler(page_progress_handler);
    g_signal_connect(content, ("script-message-received::" + progress_handler).c_str(), G_CALLBACK(on_page_progress),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, progress_handler.c_str());
    WebKitUserScript* progress =
        webkit_user_script_new(std::string(page_progress_script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, progress);
    webkit_user_script_unref(progress);
}

void GtkWebWindow::make_view(WebKitWebContext* context, WebKitWebView* related_view, const std::string& url) {
    const WindowSettings& s = settings_;
    auto* content = static_cast<WebKitUserContentManager*>(content_);
    // Each view has settings of its own (a related view would otherwise share its relative's).
    WebKitSettings* web = webkit_settings_new();
    webkit_settings_set_enable_javascript(web, s.javascript_enabled);
    webkit_settings_set_enable_developer_extras(web, s.devtools.value_or(false));
    webkit_settings_set_enable_back_forward_navigation_gestures(web, FALSE);
    // A page left (for the blank page of a retired view) is not kept for going back to.
    webkit_settings_set_enable_page_cache(web, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(web, s.devtools.value_or(false));
    if (draws_without_gl(s))
        webkit_settings_set_hardware_acceleration_policy(web, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // One web process for the windows drawn without GL: a view related to another one shares its
    // process (and its context) instead of starting one of its own. A page drawn with GL (the
    // selector) has a process of its own, which ends with its window: what GL compositing leaves
    // behind in a process it shares is not all given back (the shared process grew with each
    // selector opened and closed in it, by about 100 MB over ten guides).
    if (!draws_without_gl(s)) related_view = nullptr;
    view_ = WEBKIT_WEB_VIEW(related_view != nullptr
                                ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related_view, "settings", web,
                                               "user-content-manager", content, nullptr)
                                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", web,
                                               "user-content-manager", content, nullptr));
    g_object_unref(web);
    if (s.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    } else if (s.background_color) {
        const auto& c = *s.background_color;
        const GdkRGBA color{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
        webkit_web_view_set_background_color(view_, &color);
    }
    url_ = url;
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), &url_);
    if (!s.devtools.value_or(false)) g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);
    if (!draws_without_gl(s)) g_signal_connect_after(view_, "draw", G_CALLBACK(on_view_drawn), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

void GtkWebWindow::size_and_place() {
    const WindowSettings& s = settings_;
    GtkWindow* window = GTK_WINDOW(window_);
    toolkit_scale_ = toolkit_scale();
    read_monitors();
    size_ = s.inner_size;
    if (s.min_inner_size || s.max_inner_size) {
        GdkGeometry geometry{};
        int mask = 0;
        const double units = primary_scale(monitors_) / toolkit_scale_;
        if (s.min_inner_size) {
            geometry.min_width = pixels(s.min_inner_size->width * units);
            geometry.min_height = pixels(s.min_inner_size->height * units);
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (s.max_inner_size) {
            geometry.max_width = pixels(s.max_inner_size->width * units);
            geometry.max_height = pixels(s.max_inner_size->height * units);
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
    }
    if (s.position) {
        place(*s.position, s.position_scale);
    } else if (s.center) {
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
        if (monitor != nullptr) {
            // The work area in physical pixels, the window's size at the primary display's scale.
            GdkRectangle area;
            gdk_monitor_get_workarea(monitor, &area);
            const double g = toolkit_scale_;
            const double scale = primary_scale(monitors_);
            place({(area.x * g + (area.width * g - s.inner_size.width * scale) / 2.0) / scale,
                   (area.y * g + (area.height * g - s.inner_size.height * scale) / 2.0) / scale},
                  scale);
            centre_frame_in_ = WorkArea{area.x, area.y, area.width, area.height};
        }
    }
    fit(to_toolkit(placed_ ? std::optional(position_) : std::nullopt, size_, monitors_, toolkit_scale_,
                   position_scale_));
    if (s.maximized || s.fullscreen) centre_frame_in_.reset();
    if (s.maximized) gtk_window_maximize(window);
    if (s.fullscreen) gtk_window_fullscreen(window);
}

void GtkWebWindow::connect_window_signals() {
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
    g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
    g_signal_connect(window_, "unmap-event", G_CALLBACK(on_unmap), this);
}

GtkWebWindow::~GtkWebWindow() {
    drop_backdrop();
    if (keyboard_retry_ != 0) g_source_remove(keyboard_retry_);
    if (wait_timeout_ != 0) g_source_remove(wait_timeout_);
    stop_frame_wait();
    if (window_ != nullptr && settings_.overlay) {
        if (GdkWindow* native = gtk_widget_get_window(window_)) overlays_.hidden(native);
    }
    if (content_ != nullptr) {
        auto* content = static_cast<WebKitUserContentManager*>(content_);
        g_signal_handlers_disconnect_by_data(content, this);
        webkit_user_content_manager_unregister_script_message_handler(content, std::string(message_handler).c_str());
        webkit_user_content_manager_unregister_script_message_handler(content,
                                                                      std::string(page_progress_handler).c_str());
        g_object_unref(content);
    }
    if (view_ != nullptr) {
        g_signal_handlers_disconnect_by_data(view_, this);
        g_signal_handlers_disconnect_by_data(view_, &url_);
    }
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
}

bool GtkWebWindow::can_become(const WindowSettings& settings) const {
    if (!retired_) return false;
    // What a window is built with; its title, place, size and page change on any window.
    const auto kind = [](WindowSettings s) {
        s.title.clear();
        s.url = {};
        s.position.reset();
        s.inner_size = {};
        s.center = false;
        s.visible = false;
        return s;
    };
    return kind(settings) == kind(settings_);
}

void GtkWebWindow::retire() {
    stop_waiting();
    release_keyboard();
    drop_backdrop();
    gtk_widget_hide(window_);
    if (click_through_) set_click_through(false);
    // The page goes with its window; what it held is freed with its document.
    retired_ = true;
    webkit_web_view_load_uri(view_, "about:blank");
}

void GtkWebWindow::reuse(WindowId id, const WindowSettings& settings, const std::string& url) {
    id_ = id;
    settings_ = settings;
    title_ = settings.title;
    url_ = url;
    retired_ = false;
    page_ready_ = false;
    placed_ = false;
    centre_frame_in_.reset();
    minimized_ = false;
    withdrawn_as_minimized_ = false;
    focused_ = false;
    focus_on_map_ = false;
    built_at_ = std::chrono::steady_clock::now();
    gtk_window_set_title(GTK_WINDOW(window_), title_.c_str());
    size_and_place();
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, to_view_url(url).c_str());
    if (settings_.visible) show();
}

void GtkWebWindow::report(WindowEvent event) {
    if (!retired_) owner_.window_event(id_, std::move(event));
}

const std::vector<MonitorArea>& GtkWebWindow::read_monitors() {
    monitors_ = layout_ ? layout_() : toolkit_monitors(gtk_widget_get_display(window_), toolkit_scale());
    return monitors_;
}

int GtkWebWindow::toolkit_scale() const { return std::max(gtk_widget_get_scale_factor(window_), 1); }

void GtkWebWindow::place(LogicalPosition position, std::optional<double> scale) {
    centre_frame_in_.reset();  // placed by the program
    position_ = position;
    position_scale_ = scale;
    placed_ = true;
    const ToolkitPlacement at = to_toolkit(position_, size_, read_monitors(), toolkit_scale(), position_scale_);
    // An overlay painting its first frame off the screen takes the place with it.
    if (waiting_ != Waiting::first_frame) {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
        // What was beneath it is no longer: its clear parts show dark until it is shown again.
        if (at.x != x || at.y != y) drop_backdrop();
        gtk_window_move(GTK_WINDOW(window_), at.x, at.y);
    }
    // Onto a display of another scale: the same logical size there.
    if (at.scale != scale_) fit(at);
}

void GtkWebWindow::set_inner_size(LogicalSize size) {
    size_ = size;
    fit(to_toolkit(placed_ ? std::optional(position_) : std::nullopt, size_, read_monitors(), toolkit_scale(),
                   position_scale_));
}

void GtkWebWindow::fit(const ToolkitPlacement& at) {
    scale_ = at.scale;
    // A CSS pixel of the page is a logical pixel of the program: the scale GTK does not apply.
    if (webkit_web_view_get_zoom_level(view_) != at.zoom) webkit_web_view_set_zoom_level(view_, at.zoom);
    if (settings_.resizable) {
        gtk_window_set_default_size(GTK_WINDOW(window_), at.width, at.height);
    } else {
        // A window the user cannot resize takes the size its content asks for.
        gtk_widget_set_size_request(GTK_WIDGET(view_), at.width, at.height);
    }
    gtk_window_resize(GTK_WINDOW(window_), at.width, at.height);
}

LogicalPosition GtkWebWindow::logical_position() const {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    const double units = toolkit_scale() / scale_;
    return {x * units, y * units};
}

LogicalSize GtkWebWindow::logical_size() const {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    const double units = toolkit_scale() / scale_;
    return {width * units, height * units};
}

std::uint32_t GtkWebWindow::activation_time() const {
    GdkWindow* native = gtk_widget_get_window(window_);
    if (native == nullptr) return GDK_CURRENT_TIME;
    // X times are milliseconds that wrap around, so they are compared by their difference.
    const std::uint32_t now = gdk_x11_get_server_time(native);
    const std::uint32_t shortcut = last_shortcut_time_ ? last_shortcut_time_() : 0;
    if (shortcut != 0 && now - shortcut <= shortcut_answer_ms) return shortcut;
    return now;
}

void GtkWebWindow::show() {
    if (settings_.overlay) {
        if (gtk_widget_get_visible(window_) && waiting_ == Waiting::nothing) {
            // Placed anew on every show: nothing but the program moves an overlay.
            move_into_place();
            return;
        }
        // Mapped only once its page is ready: mapped while the web process was still loading the
        // page, its view at times held the program's loop for half a second (WebKit waiting for
        // that process), and the page came on the screen that much later.
        if (!page_ready_) {
            wait_for(Waiting::page);
            return;
        }
        // Then on the screen far off it, where the page renders and is composited as it would be in
        // its place; it takes its place with its first frame painted.
        wait_for(Waiting::first_frame);
        gtk_window_move(GTK_WINDOW(window_), off_screen, off_screen);
        gtk_widget_show(window_);
        return;
    }
    if (!page_ready_) {
        wait_for(Waiting::page);
        return;
    }
    stop_waiting();
    gtk_widget_show(window_);
}

void GtkWebWindow::hide() {
    stop_waiting();
    release_keyboard();
    gtk_widget_hide(window_);
}

void GtkWebWindow::minimize() {
    if (window_manager_runs(window_) || !gtk_widget_get_visible(window_)) {
        gtk_window_iconify(GTK_WINDOW(window_));
        return;
    }
    // Without a window manager nothing iconifies a window and nothing would show it again but
    // the program: it is taken off the screen until the program brings it back.
    hide();
    withdrawn_as_minimized_ = true;
    set_minimized(true);
}

void GtkWebWindow::unminimize() {
    if (withdrawn_as_minimized_) {
        show();
        return;
    }
    gtk_window_deiconify(GTK_WINDOW(window_));
}

void GtkWebWindow::set_minimized(bool minimized) {
    if (minimized_ == minimized) return;
    minimized_ = minimized;
    report(Resized{size_});
}

void GtkWebWindow::wait_for(Waiting what) {
    waiting_ = what;
    if (wait_timeout_ != 0) return;
    const auto limit = settings_.overlay ? overlay_page_limit : window_page_limit;
    wait_timeout_ = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkWebWindow*>(data);
            self->wait_timeout_ = 0;
            const auto limit = self->settings_.overlay ? overlay_page_limit : window_page_limit;
            support::log::warn(log_target, "the page of window {} did not paint in {} ms; shown as it is",
                               self->settings_.label, limit.count());
            self->page_ready_ = true;
            if (self->waiting_ == Waiting::page) {
                // In its place (an overlay too), not off the screen for a frame it may never paint.
                self->stop_waiting();
                gtk_widget_show(self->window_);
            } else {
                self->take_place();
            }
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkWebWindow::stop_waiting() {
    waiting_ = Waiting::nothing;
    stop_frame_wait();
    if (wait_timeout_ != 0) g_source_remove(wait_timeout_);
    wait_timeout_ = 0;
}

void GtkWebWindow::move_into_place() {
    const ToolkitPlacement at = to_toolkit(position_, size_, read_monitors(), toolkit_scale(), position_scale_);
    gtk_window_move(GTK_WINDOW(window_), at.x, at.y);
}

void GtkWebWindow::take_place() {
    const Waiting was = waiting_;
    stop_waiting();
    if (was == Waiting::page) {
        if (settings_.overlay) {
            show();  // its first frame, off the screen
        } else {
            gtk_widget_show(window_);
        }
    } else if (was == Waiting::first_frame) {
        take_backdrop();
        move_into_place();
    }
}

void GtkWebWindow::take_backdrop() {
    drop_backdrop();
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (!settings_.transparent || gdk_screen_is_composited(screen)) return;
    const int g = toolkit_scale();
    const ToolkitPlacement at = to_toolkit(position_, size_, read_monitors(), g, position_scale_);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    GdkWindow* root = gdk_screen_get_root_window(screen);
    const int left = std::max(at.x, 0), top = std::max(at.y, 0);
    const int right = std::min(at.x + width, gdk_window_get_width(root));
    const int bottom = std::min(at.y + height, gdk_window_get_height(root));
    if (right <= left || bottom <= top) return;
    GdkPixbuf* beneath = gdk_pixbuf_get_from_window(root, left, top, right - left, bottom - top);
    if (beneath == nullptr) return;
    backdrop_ = gdk_cairo_surface_create_from_pixbuf(beneath, g, nullptr);
    g_object_unref(beneath);
    backdrop_x_ = left - at.x;
    backdrop_y_ = top - at.y;
    gtk_widget_queue_draw(window_);
}

void GtkWebWindow::drop_backdrop() {
    if (backdrop_ == nullptr) return;
    cairo_surface_destroy(backdrop_);
    backdrop_ = nullptr;
    if (window_ != nullptr) gtk_widget_queue_draw(window_);
}

void GtkWebWindow::page_progress(std::string_view what) {
    const auto since_built =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - built_at_).count();
    if (what == "ready" && !page_ready_) {
        page_ready_ = true;
        support::log::debug(log_target, "window {}: page ready {} ms after the window was built", settings_.label,
                            since_built);
        // A focus asked for while it waited is taken once the window is on the screen (on_map).
        if (waiting_ == Waiting::page) take_place();
    } else if (what == "painted" && page_ready_ && waiting_ == Waiting::first_frame && frame_timeout_ == 0) {
        support::log::debug(log_target, "window {}: first frame {} ms after the window was built", settings_.label,
                            since_built);
        if (draws_without_gl(settings_)) {
            take_place_after_frame(frame_in_window);
        } else {
            view_draw_wait_ = true;
            take_place_after_frame(composited_frame_limit);
        }
    }
}

int GtkWebWindow::on_view_drawn(GtkWidget*, cairo_t*, GtkWebWindow* self) {
    if (!self->view_draw_wait_ || self->waiting_ != Waiting::first_frame) return FALSE;
    self->stop_frame_wait();
    self->take_place_after_frame(frame_in_window);
    return FALSE;
}

void GtkWebWindow::take_place_after_frame(std::chrono::milliseconds after) {
    // The page's frame is drawn in its web process; the window has it once the program has taken
    // it in and painted it, which may be a frame or two later (with GL the compositor runs beside
    // the page), so the window waits that much longer before it takes its place.
    if (frame_timeout_ != 0) return;
    frame_timeout_ = g_timeout_add(
        static_cast<guint>(after.count()),
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkWebWindow*>(data);
            self->frame_timeout_ = 0;
            if (self->waiting_ == Waiting::first_frame) self->take_place();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkWebWindow::stop_frame_wait() {
    view_draw_wait_ = false;
    if (frame_timeout_ != 0) g_source_remove(frame_timeout_);
    frame_timeout_ = 0;
}

void GtkWebWindow::take_keyboard() {
    GdkWindow* native = gtk_widget_get_window(window_);
    if (native == nullptr || !gtk_widget_get_mapped(window_)) return;
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    GdkDisplay* display = gdk_window_get_display(native);
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(native), RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (keyboard_grabbed_) return;
    // The keyboard grab keeps the keys here whatever a window manager does with the focus after.
    const GdkGrabStatus status = gdk_seat_grab(gdk_display_get_default_seat(display), native,
                                               GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, nullptr, nullptr, nullptr);
    if (status == GDK_GRAB_SUCCESS) {
        keyboard_grabbed_ = true;
        return;
    }
    // Another program holds the keyboard for a moment (a window manager's own grab): try again.
    constexpr int tries = 40;
    if (keyboard_retry_ != 0) return;
    if (++keyboard_tries_ > tries) {
        support::log::warn(log_target, "window {} could not take the keyboard (grab status {})", settings_.label,
                           static_cast<int>(status));
        return;
    }
    keyboard_retry_ = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkWebWindow*>(data);
            self->keyboard_retry_ = 0;
            self->take_keyboard();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkWebWindow::release_keyboard() {
    if (keyboard_retry_ != 0) g_source_remove(keyboard_retry_);
    keyboard_retry_ = 0;
    keyboard_tries_ = 0;
    if (!keyboard_grabbed_) return;
    keyboard_grabbed_ = false;
    gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
}

void GtkWebWindow::take_focus() {
    if (settings_.overlay) {
        if (!settings_.focusable || !settings_.focus) return;
        if (gtk_widget_get_mapped(window_)) {
            take_keyboard();
        } else {
            focus_on_map_ = true;
        }
        return;
    }
    if (!page_ready_ && !gtk_widget_get_visible(window_)) {
        // Presenting shows the window: it waits for its page as any show does.
        focus_on_map_ = true;
        show();
        return;
    }
    // A window asked for the focus takes it, also one that was not to take it when shown. It
    // presents itself with the time of the user's action behind the request, which focus-stealing
    // prevention compares with the user's latest action in the window that has the focus: the
    // global shortcut just pressed, else the request's own time (a second start, a link from the
    // browser). The input focus is set once the window is on the screen (the window manager may
    // only mark it active).
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
    GdkWindow* native = gtk_widget_get_window(window_);
    const std::uint32_t time = activation_time();
    if (native != nullptr) gdk_x11_window_set_user_time(native, time);
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
    if (native == nullptr || !gtk_widget_get_mapped(window_)) {
        focus_on_map_ = true;
        return;
    }
    focus_on_map_ = false;
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    GdkDisplay* display = gdk_window_get_display(native);
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(native), RevertToParent, time);
    gdk_x11_display_error_trap_pop_ignored(display);
}

void GtkWebWindow::set_click_through(bool on) {
    click_through_ = on;
    if (on) {
        cairo_region_t* nothing = cairo_region_create();
        gtk_widget_input_shape_combine_region(window_, nothing);
        cairo_region_destroy(nothing);
    } else {
        gtk_widget_input_shape_combine_region(window_, nullptr);
    }
}

Result<void> GtkWebWindow::apply(const WindowRequest& request) {
    GtkWindow* window = GTK_WINDOW(window_);
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, request::Show>) {
                show();
            } else if constexpr (std::is_same_v<R, request::Hide>) {
                withdrawn_as_minimized_ = false;  // hidden now, not brought back by an unminimize
                hide();
            } else if constexpr (std::is_same_v<R, request::Minimize>) {
                minimize();
            } else if constexpr (std::is_same_v<R, request::Unminimize>) {
                unminimize();
            } else if constexpr (std::is_same_v<R, request::SetFocus>) {
                take_focus();
            } else if constexpr (std::is_same_v<R, request::SetPosition>) {
                place(r.position, r.scale);
            } else if constexpr (std::is_same_v<R, request::SetSize>) {
                set_inner_size(r.inner_size);
            } else if constexpr (std::is_same_v<R, request::SetTitle>) {
                title_ = r.title;
                gtk_window_set_title(window, r.title.c_str());
            } else if constexpr (std::is_same_v<R, request::SetAlwaysOnTop>) {
                gtk_window_set_keep_above(window, r.on);
            } else if constexpr (std::is_same_v<R, request::SetIgnoreCursorEvents>) {
                set_click_through(r.ignore);
            }
        },
        request);
    return {};
}

WindowState GtkWebWindow::state() const {
    WindowState state;
    // Asked to show and waiting for its page counts as shown.
    state.visible = gtk_widget_get_visible(window_) || waiting_ == Waiting::page;
    state.minimized = minimized_;
    state.focused = gtk_window_is_active(GTK_WINDOW(window_));
    state.position = logical_position();
    if (waiting_ == Waiting::first_frame) state.position = position_;  // on its way there
    state.inner_size = logical_size();
    state.outer_size = state.inner_size;
    // The window manager's frame around the window, once it has one.
    if (GdkWindow* gdk = gtk_widget_get_window(window_); gdk != nullptr) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        const double units = toolkit_scale() / scale_;
        if (frame.width > 0 && frame.height > 0) state.outer_size = {frame.width * units, frame.height * units};
    }
    state.scale_factor = scale_;
    state.title = title_;
    const char* uri = webkit_web_view_get_uri(view_);
    state.url = to_shell_url(uri != nullptr ? uri : "");
    return state;
}

void GtkWebWindow::run_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// ----- signals

int GtkWebWindow::on_delete(GtkWidget*, void*, GtkWebWindow* self) {
    // The program decides; the shell destroys the window unless its handler keeps it.
    self->report(CloseRequested{});
    return TRUE;
}

int GtkWebWindow::on_configure(GtkWidget*, void*, GtkWebWindow* self) {
    if (self->centre_frame_in_) self->centre_frame();
    // Moved onto a display of another scale (by the user or the window manager): the same
    // logical size there.
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(self->window_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(self->window_), &width, &height);
    // Off the screen for its first frame is no move of the window's, nor onto another display.
    const bool off_screen_frame = self->waiting_ == Waiting::first_frame;
    const long g = self->toolkit_scale();
    const double scale = scale_at({x * g, y * g, (long{x} + width) * g, (long{y} + height) * g}, self->monitors_);
    if (!off_screen_frame && scale != self->scale_) {
        const LogicalSize kept = self->size_;
        self->fit(to_toolkit_size(kept, scale, static_cast<int>(g)));
        self->report(ScaleFactorChanged{scale, kept});
    }
    const LogicalPosition position = off_screen_frame ? self->position_ : self->logical_position();
    const LogicalSize size = self->logical_size();
    if (position != self->position_) {
        self->position_ = position;
        // Where it is now, read at the scale it is shown at.
        if (!off_screen_frame) self->position_scale_ = self->scale_;
        self->report(Moved{position});
    }
    if (size != self->size_) {
        self->size_ = size;
        self->report(Resized{size});
    }
    return FALSE;
}

int GtkWebWindow::on_state(GtkWidget*, void* event, GtkWebWindow* self) {
    const auto* change = static_cast<const GdkEventWindowState*>(event);
    if ((change->changed_mask & GDK_WINDOW_STATE_ICONIFIED) == 0) return FALSE;
    self->set_minimized((change->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    return FALSE;
}

int GtkWebWindow::on_focus_in(GtkWidget*, void*, GtkWebWindow* self) {
    if (!self->focused_) {
        self->focused_ = true;
        self->report(Focused{true});
    }
    return FALSE;
}

int GtkWebWindow::on_focus_out(GtkWidget*, void*, GtkWebWindow* self) {
    if (self->focused_) {
        self->focused_ = false;
        self->report(Focused{false});
    }
    return FALSE;
}

void GtkWebWindow::on_scale(GtkWidget*, void*, GtkWebWindow* self) {
    // GTK's units changed size: the same logical place, size and zoom in the new ones.
    const int toolkit_scale = self->toolkit_scale();
    if (toolkit_scale == self->toolkit_scale_) return;
    self->toolkit_scale_ = toolkit_scale;
    const double scale = self->scale_;
    if (self->placed_) self->place(self->position_, self->position_scale_);
    self->set_inner_size(self->size_);
    if (self->scale_ != scale) self->report(ScaleFactorChanged{self->scale_, self->size_});
}

int GtkWebWindow::on_draw(GtkWidget*, cairo_t* cr, GtkWebWindow*) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    return FALSE;
}

// The backdrop goes beneath what the page has drawn, once it has: a page drawn without GL replaces
// the pixels under it, clear ones too, so a backdrop painted first showed black under the
// countdown and the border's band.
int GtkWebWindow::on_drawn(GtkWidget*, cairo_t* cr, GtkWebWindow* self) {
    if (self->backdrop_ != nullptr) {
        cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OVER);
        cairo_set_source_surface(cr, self->backdrop_, self->backdrop_x_, self->backdrop_y_);
        cairo_paint(cr);
    }
    return FALSE;
}

void GtkWebWindow::on_realize(GtkWidget*, GtkWebWindow* self) {
    if (self->click_through_) self->set_click_through(true);
}

int GtkWebWindow::on_map(GtkWidget*, void*, GtkWebWindow* self) {
    if (self->centre_frame_in_) self->centre_frame();
    if (self->withdrawn_as_minimized_) {
        // Shown again in any way (a show, a focus request): no longer minimized.
        self->withdrawn_as_minimized_ = false;
        self->set_minimized(false);
    }
    if (self->settings_.overlay) {
        self->overlays_.shown(gtk_widget_get_window(self->window_));
        if (self->settings_.focus && self->settings_.focusable) self->focus_on_map_ = true;
    }
    if (self->focus_on_map_) {
        self->focus_on_map_ = false;
        self->take_focus();
    }
    return FALSE;
}

void GtkWebWindow::centre_frame() {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr || !gtk_widget_get_mapped(window_)) return;
    // Window managers put the frame's corner where the window was asked to go, so a window
    // centred by its inner size stands off centre by its borders. The frame may come a little
    // after the map; without a window manager there is none and the window is already centred.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    if (frame.width <= gdk_window_get_width(gdk) && frame.height <= gdk_window_get_height(gdk)) return;
    const WorkArea area = *centre_frame_in_;
    centre_frame_in_.reset();
    // Larger than the work area: its title bar stays on the screen.
    const int x = area.x + std::max((area.width - frame.width) / 2, 0);
    const int y = area.y + std::max((area.height - frame.height) / 2, 0);
    if (x != frame.x || y != frame.y) gtk_window_move(GTK_WINDOW(window_), x, y);
}

int GtkWebWindow::on_unmap(GtkWidget*, void*, GtkWebWindow* self) {
    if (self->settings_.overlay) self->overlays_.hidden(gtk_widget_get_window(self->window_));
    self->release_keyboard();
    return FALSE;
}

void GtkWebWindow::on_load(WebKitWebView*, int event, GtkWebWindow* self) {
    if (event != WEBKIT_LOAD_COMMITTED || self->retired_) return;
    // A new document: the one before it (and its listeners) is gone.
    self->owner_.document_started(self->id_);
}

void GtkWebWindow::on_message(void*, void* result, GtkWebWindow* self) {
    if (self->retired_) return;
    JSCValue* value = webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
    if (!jsc_value_is_string(value)) {
        support::log::warn(log_target, "a page posted a message that is not a text; dropped");
        return;
    }
    char* text = jsc_value_to_string(value);
    const char* uri = webkit_web_view_get_uri(self->view_);
    const PageOrigin origin = uri != nullptr && is_page_url(uri) ? PageOrigin::local : PageOrigin::remote;
    self->owner_.page_message(self->id_, origin, text);
    g_free(text);
}

void GtkWebWindow::on_page_progress(void*, void* result, GtkWebWindow* self) {
    if (self->retired_) return;
    JSCValue* value = webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    self->page_progress(text);
    g_free(text);
}

void GtkWebWindow::on_web_process_gone(WebKitWebView* view, int, GtkWebWindow* self) {
    if (self->retired_) return;  // its next page is loaded when it is taken up again
    support::log::error(log_target, "the page of window {} ended unexpectedly; loading it again",
                        self->settings_.label);
    self->owner_.document_ended(self->id_);
    webkit_web_view_reload(view);
}

}  // namespace quorvane::shell::gtk
