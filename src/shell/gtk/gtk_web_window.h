// One window of the GTK shell: a GtkWindow holding a WebKit web view, built from the shell's
// window settings. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/error.h"
#include "shell/web_view_backend.h"
#include "shell/window.h"
#include "shell/window_settings.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace quorvane::shell::gtk {

// The X time of the latest global shortcut press, 0 before the first.
using LastShortcutTime = std::function<std::uint32_t()>;

class GtkWebWindow final : public WebViewWindow {
  public:
    // `page_script` runs in the web view's top frame before any page script.
    static Result<std::unique_ptr<GtkWebWindow>> create(WindowOwner& owner, WebKitWebContext* context, WindowId id,
                                                        const WindowSettings& settings, const std::string& url,
                                                        const std::string& page_script,
                                                        LastShortcutTime last_shortcut_time);
    ~GtkWebWindow() override;
    GtkWebWindow(const GtkWebWindow&) = delete;
    GtkWebWindow& operator=(const GtkWebWindow&) = delete;

    [[nodiscard]] NativeHandle native_handle() const override { return native_; }
    [[nodiscard]] Result<void> apply(const WindowRequest& request) override;
    [[nodiscard]] WindowState state() const override;
    void run_script(const std::string& script) override;

    // The message handler's name: window.webkit.messageHandlers.<name>.postMessage(text).
    static constexpr std::string_view message_handler = "quorvane";

  private:
    GtkWebWindow(WindowOwner& owner, WindowId id, const WindowSettings& settings, LastShortcutTime last_shortcut_time);

    void build(WebKitWebContext* context, const std::string& url, const std::string& page_script);
    void place(LogicalPosition position);
    void set_inner_size(LogicalSize size);
    void set_click_through(bool on);
    void take_focus();
    [[nodiscard]] std::uint32_t activation_time() const;

    // Signals.
    static int on_delete(GtkWidget*, void*, GtkWebWindow* self);
    static int on_configure(GtkWidget*, void* event, GtkWebWindow* self);
    static int on_state(GtkWidget*, void* event, GtkWebWindow* self);
    static int on_focus_in(GtkWidget*, void*, GtkWebWindow* self);
    static int on_focus_out(GtkWidget*, void*, GtkWebWindow* self);
    static void on_scale(GtkWidget*, void*, GtkWebWindow* self);
    static void on_realize(GtkWidget*, GtkWebWindow* self);
    static int on_map(GtkWidget*, void*, GtkWebWindow* self);
    static void on_load(WebKitWebView*, int event, GtkWebWindow* self);
    static void on_message(void* manager, void* result, GtkWebWindow* self);
    static void on_web_process_gone(WebKitWebView*, int reason, GtkWebWindow* self);

    WindowOwner& owner_;
    WindowId id_;
    WindowSettings settings_;
    LastShortcutTime last_shortcut_time_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    void* content_ = nullptr;  // WebKitUserContentManager
    NativeHandle native_ = 0;

    // Last reported, in logical pixels.
    LogicalPosition position_;
    LogicalSize size_;
    bool minimized_ = false;
    bool focused_ = false;
    bool click_through_ = false;
    bool focus_on_map_ = false;  // a focus asked for before the window was on the screen
    int scale_ = 1;
    std::string title_;
};

}  // namespace quorvane::shell::gtk
