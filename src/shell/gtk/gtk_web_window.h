// One window of the GTK shell: a GtkWindow holding a WebKit web view, built from the shell's
// window settings. Placed, sized and zoomed by the program's scale of the monitor it is on
// (logical pixels × that scale = physical pixels), whatever GTK's own whole-number window scale
// is. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"
#include "shell/web_view_backend.h"
#include "shell/window.h"
#include "shell/window_placement.h"
#include "shell/window_settings.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace quorvane::shell::gtk {

// The X time of the latest global shortcut press, 0 before the first.
using LastShortcutTime = std::function<std::uint32_t()>;

class GtkOverlayStack;

class GtkWebWindow final : public WebViewWindow {
  public:
    // `page_script` runs in the web view's top frame before any page script. The web view joins
    // the web process of `related_view` (another window's, or none for the first). An overlay
    // window is kept above the others by `overlays`. `monitors` gives the program's monitors and
    // scales; empty, GTK's own (its window scale).
    static Result<std::unique_ptr<GtkWebWindow>> create(WindowOwner& owner, WebKitWebContext* context,
                                                        WebKitWebView* related_view, GtkOverlayStack& overlays,
                                                        WindowId id, const WindowSettings& settings,
                                                        const std::string& url, const std::string& page_script,
                                                        LastShortcutTime last_shortcut_time, MonitorLayout monitors);
    ~GtkWebWindow() override;
    GtkWebWindow(const GtkWebWindow&) = delete;
    GtkWebWindow& operator=(const GtkWebWindow&) = delete;

    [[nodiscard]] NativeHandle native_handle() const override { return native_; }
    [[nodiscard]] WebKitWebView* web_view() const { return view_; }
    [[nodiscard]] const WindowSettings& settings() const { return settings_; }
    [[nodiscard]] Result<void> apply(const WindowRequest& request) override;
    [[nodiscard]] WindowState state() const override;
    void run_script(const std::string& script) override;

    // A closed overlay is kept for the next one of its kind, which then comes without a window
    // and a web view of its own to build (and their memory, not all given back when they go):
    // retired, it is off the screen, its page left for a blank document, and it reports nothing.
    void retire();
    // A retired window that can be taken up as a window built from `settings`: the same in all
    // but its title, place, size and page.
    [[nodiscard]] bool can_become(const WindowSettings& settings) const;
    // Taken up again as the window `id`, built from `settings`, showing `url` in a new document.
    void reuse(WindowId id, const WindowSettings& settings, const std::string& url);

    // The message handler's name: window.webkit.messageHandlers.<name>.postMessage(text).
    static constexpr std::string_view message_handler = "quorvane";
    // A window asked to show comes on the screen with its page painted: a window the window
    // manager places once its page has rendered (and a processor-painted page draws its frame at
    // once), an overlay once its page is ready and has drawn its first frame far off the screen.
    // A page that never gets there is shown as it is after a while: a window soon (its background
    // says that the program is there), an overlay later (unpainted, it is invisible yet takes the
    // presses).
    static constexpr std::chrono::milliseconds window_page_limit{3000};
    static constexpr std::chrono::milliseconds overlay_page_limit{10000};
    // From the page's first frame drawn to that frame in the window (a few frames' time).
    static constexpr std::chrono::milliseconds frame_in_window{80};
    // A page composited with GL hands its frames to the view from its compositor, on a large
    // display (a whole 4K screen, by the CPU where there is no GPU) a few hundred milliseconds
    // after the page drew them: the window waits for the view to draw after the page has painted,
    // up to this long.
    static constexpr std::chrono::milliseconds composited_frame_limit{1000};

  private:
    GtkWebWindow(WindowOwner& owner, GtkOverlayStack& overlays, WindowId id, const WindowSettings& settings,
                 LastShortcutTime last_shortcut_time, MonitorLayout monitors);

    void build(WebKitWebContext* context, WebKitWebView* related_view, const std::string& url,
               const std::string& page_script);
    // The steps of build(): the window with its settings' flags and background; the page bridge's
    // and the shell's scripts; the web view showing them; its size and place; the window's signals.
    void make_frame();
    // Tells the program, unless retired.
    void report(WindowEvent event);
    void add_page_scripts(const std::string& page_script);
    void make_view(WebKitWebContext* context, WebKitWebView* related_view, const std::string& url);
    void size_and_place();
    void connect_window_signals();
    // Reads the monitors afresh.
    const std::vector<MonitorArea>& read_monitors();
    [[nodiscard]] int toolkit_scale() const;
    void place(LogicalPosition position, std::optional<double> scale);
    void set_inner_size(LogicalSize size);
    // The web view's size and zoom at a placement's scale.
    void fit(const ToolkitPlacement& at);
    // Where the window is now, in logical pixels at its scale.
    [[nodiscard]] LogicalPosition logical_position() const;
    [[nodiscard]] LogicalSize logical_size() const;
    void set_click_through(bool on);
    void take_focus();
    [[nodiscard]] std::uint32_t activation_time() const;
    enum class Waiting { nothing, page, first_frame };
    // Shows the window, once its page is ready or painted (above).
    void show();
    void hide();
    // Without a compositing manager a transparent window's clear parts show black: an overlay
    // paints there the screen as it was beneath the place it takes.
    void take_backdrop();
    void drop_backdrop();
    void minimize();
    void unminimize();
    // Records the minimized state and tells the program.
    void set_minimized(bool minimized);
    void wait_for(Waiting what);
    void stop_waiting();
    // What it waited for came (or took too long): on the screen, in its place.
    void take_place();
    void move_into_place();
    // The page's "ready" or "painted".
    void page_progress(std::string_view what);
    // Takes its place once the page's frame is in the window: `after` from now.
    void take_place_after_frame(std::chrono::milliseconds after);
    void centre_frame();
    void stop_frame_wait();
    // A focusable overlay (the selector) has no window manager to give it the focus: it takes the
    // input focus and the keyboard itself while it is on the screen.
    void take_keyboard();
    void release_keyboard();

    // Signals.
    static int on_delete(GtkWidget*, void*, GtkWebWindow* self);
    static int on_configure(GtkWidget*, void* event, GtkWebWindow* self);
    static int on_state(GtkWidget*, void* event, GtkWebWindow* self);
    static int on_focus_in(GtkWidget*, void*, GtkWebWindow* self);
    static int on_focus_out(GtkWidget*, void*, GtkWebWindow* self);
    static void on_scale(GtkWidget*, void*, GtkWebWindow* self);
    static void on_realize(GtkWidget*, GtkWebWindow* self);
    static int on_draw(GtkWidget*, cairo_t* cr, GtkWebWindow* self);
    static int on_drawn(GtkWidget*, cairo_t* cr, GtkWebWindow* self);
    static int on_view_drawn(GtkWidget*, cairo_t* cr, GtkWebWindow* self);
    static int on_map(GtkWidget*, void*, GtkWebWindow* self);
    static int on_unmap(GtkWidget*, void*, GtkWebWindow* self);
    static void on_load(WebKitWebView*, int event, GtkWebWindow* self);
    static void on_message(void* manager, void* result, GtkWebWindow* self);
    static void on_page_progress(void* manager, void* result, GtkWebWindow* self);
    static void on_web_process_gone(WebKitWebView*, int reason, GtkWebWindow* self);

    WindowOwner& owner_;
    GtkOverlayStack& overlays_;
    WindowId id_;
    WindowSettings settings_;
    LastShortcutTime last_shortcut_time_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    void* content_ = nullptr;  // WebKitUserContentManager
    NativeHandle native_ = 0;
    MonitorLayout layout_;
    std::vector<MonitorArea> monitors_;  // as last read

    // Last requested or reported, in logical pixels, and the program's scale where the window is.
    LogicalPosition position_;
    // The scale position_ was given for (none: the shell finds the display it is meant for).
    std::optional<double> position_scale_;
    LogicalSize size_;
    bool placed_ = false;
    // Centred before it had a frame: the frame, once the window manager has put one around it, is
    // centred on this work area (toolkit units) instead.
    struct WorkArea {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<WorkArea> centre_frame_in_;
    double scale_ = 1.0;
    bool minimized_ = false;
    cairo_surface_t* backdrop_ = nullptr;
    int backdrop_x_ = 0;
    int backdrop_y_ = 0;
    bool withdrawn_as_minimized_ = false;  // taken off the screen for a minimize (no window manager)
    bool focused_ = false;
    bool click_through_ = false;
    bool focus_on_map_ = false;  // a focus asked for before the window was on the screen
    bool page_ready_ = false;    // the page has rendered its first content (or took too long)
    Waiting waiting_ = Waiting::nothing;
    unsigned wait_timeout_ = 0;
    unsigned frame_timeout_ = 0;
    bool view_draw_wait_ = false;  // painted with GL: waiting for the view to draw that frame
    std::chrono::steady_clock::time_point built_at_ = std::chrono::steady_clock::now();
    bool keyboard_grabbed_ = false;
    unsigned keyboard_retry_ = 0;  // a grab tried again while another program holds the keyboard
    int keyboard_tries_ = 0;
    int toolkit_scale_ = 1;  // GTK's, as last seen
    std::string title_;
    std::string url_;  // the address it was opened at
    bool retired_ = false;
};

}  // namespace quorvane::shell::gtk
