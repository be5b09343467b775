// One window of the Windows shell: a top-level window built from the shell's window settings,
// holding a WebView2 web view that shows the embedded page. The frame exists as soon as create()
// returns; the web view follows once the WebView2 environment is ready. Main thread only.
#pragma once

#include <windows.h>

#include <wrl/client.h>

#include <WebView2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "shell/assets.h"
#include "shell/error.h"
#include "shell/web_view_backend.h"
#include "shell/window.h"
#include "shell/window_settings.h"

namespace quorvane::shell::webview2 {

// The window styles for a window's settings.
struct FrameStyle {
    DWORD style = 0;
    DWORD ex_style = 0;
};
[[nodiscard]] FrameStyle frame_style(const WindowSettings& settings);

// What befalls a window's web view that the shell, not the window, answers.
struct WebViewFaults {
    // The web view's browser process ended, which takes the web view with it.
    std::function<void()> browser_exited;
    // The web view could not be made: the window stays without a page. Told why.
    std::function<void(std::string reason)> not_made;
};

class WebView2WebWindow final : public WebViewWindow {
  public:
    // `url` is the shell's address of the page; `page_script` runs in every document before the
    // page's own scripts; `files` are served under the local origin and must outlive the window.
    static Result<std::unique_ptr<WebView2WebWindow>> create(WindowOwner& owner, WindowId id,
                                                             const WindowSettings& settings, std::string url,
                                                             std::string page_script,
                                                             std::span<const EmbeddedFile> files, WebViewFaults faults);
    ~WebView2WebWindow() override;
    WebView2WebWindow(const WebView2WebWindow&) = delete;
    WebView2WebWindow& operator=(const WebView2WebWindow&) = delete;

    [[nodiscard]] HWND hwnd() const { return hwnd_; }
    [[nodiscard]] NativeHandle native_handle() const override {
        return static_cast<NativeHandle>(reinterpret_cast<std::uintptr_t>(hwnd_));
    }

    // Creates the web view in the environment (once; the window shows no page without it).
    void attach(ICoreWebView2Environment* environment);
    // Lets go of a web view that its browser process took with it, and of its environment, so
    // that attach() makes a new one.
    void detach();

    [[nodiscard]] Result<void> apply(const WindowRequest& request) override;
    [[nodiscard]] WindowState state() const override;
    void run_script(const std::string& script) override;

    // The window procedure's share of the messages; false for what DefWindowProc handles alone.
    bool handle(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);

  private:
    WebView2WebWindow(WindowOwner& owner, WindowId id, const WindowSettings& settings, std::string url,
                      std::string page_script, std::span<const EmbeddedFile> files, WebViewFaults faults);

    Result<void> build();
    void on_controller(ICoreWebView2Controller* controller);
    void apply_view_settings();
    // Registers the window's handler of each web view event it follows.
    void listen_to_view();
    // The web view's events.
    void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
    void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void web_view_not_made(std::string reason);
    void fit_web_view();
    void show(bool activate);
    void take_focus();
    void set_click_through(bool on);
    Result<void> place(LogicalPosition position, std::optional<double> scale);
    Result<void> resize(LogicalSize size);
    [[nodiscard]] double scale() const;

    WindowOwner& owner_;
    WindowId id_;
    WindowSettings settings_;
    std::string url_;
    std::string page_script_;
    std::span<const EmbeddedFile> files_;
    WebViewFaults faults_;
    HWND hwnd_ = nullptr;

    Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
    Microsoft::WRL::ComPtr<ICoreWebView2> view_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for completions after destruction

    LogicalPosition position_;
    LogicalSize size_;
    bool minimized_ = false;
    bool focused_ = false;
    bool click_through_ = false;
    double last_scale_ = 1.0;
    std::string title_;
};

}  // namespace quorvane::shell::webview2
