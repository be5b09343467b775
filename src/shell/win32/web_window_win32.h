// One window of the Windows shell: a top-level window built from the shell's window settings,
// holding a WebView2 web view that shows the embedded page. The frame exists as soon as create()
// returns; the web view follows once the WebView2 environment is ready. Main thread only.
#pragma once

#include <windows.h>

#include <wrl/client.h>

#include <WebView2.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "shell/assets.h"
#include "shell/backend.h"
#include "shell/error.h"
#include "shell/events.h"
#include "shell/permissions.h"
#include "shell/window.h"
#include "shell/window_settings.h"

namespace quorvane::shell::win32 {

// What a window reports to its backend.
class WindowOwner {
  public:
    virtual ~WindowOwner() = default;
    virtual void window_event(WindowId id, WindowEvent event) = 0;
    // A new document started in the window's web view; its page id.
    virtual std::uint64_t page_started(WindowId id) = 0;
    virtual void page_ended(WindowId id, std::uint64_t page) = 0;
    virtual void page_message(WindowId id, std::uint64_t page, PageOrigin origin, std::string text) = 0;
};

// The window styles for a window's settings.
struct FrameStyle {
    DWORD style = 0;
    DWORD ex_style = 0;
};
[[nodiscard]] FrameStyle frame_style(const WindowSettings& settings);

class WebWindow {
  public:
    // `url` is the shell's address of the page; `page_script` runs in every document before the
    // page's own scripts; `files` are served under the local origin and must outlive the window.
    static Result<std::unique_ptr<WebWindow>> create(WindowOwner& owner, WindowId id, const WindowSettings& settings,
                                                     std::string url, std::string page_script,
                                                     std::span<const EmbeddedFile> files);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    [[nodiscard]] HWND hwnd() const { return hwnd_; }
    // The page now shown (0 before the first document).
    [[nodiscard]] std::uint64_t page() const { return page_; }

    // Creates the web view in the environment (once; the window shows no page without it).
    void attach(ICoreWebView2Environment* environment);

    Result<void> apply(const WindowRequest& request);
    [[nodiscard]] WindowState state() const;
    // Runs `script` in the page now shown.
    void run_script(const std::string& script);

    // The window procedure's share of the messages; false for what DefWindowProc handles alone.
    bool handle(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);

  private:
    WebWindow(WindowOwner& owner, WindowId id, const WindowSettings& settings, std::string url, std::string page_script,
              std::span<const EmbeddedFile> files);

    Result<void> build();
    void on_controller(ICoreWebView2Controller* controller);
    void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
    void fit_web_view();
    void show(bool activate);
    void take_focus();
    void set_click_through(bool on);
    Result<void> place(LogicalPosition position);
    Result<void> resize(LogicalSize size);
    [[nodiscard]] double scale() const;
    void end_page();

    WindowOwner& owner_;
    WindowId id_;
    WindowSettings settings_;
    std::string url_;
    std::string page_script_;
    std::span<const EmbeddedFile> files_;
    HWND hwnd_ = nullptr;

    Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
    Microsoft::WRL::ComPtr<ICoreWebView2> view_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for completions after destruction

    std::uint64_t page_ = 0;
    LogicalPosition position_;
    LogicalSize size_;
    bool minimized_ = false;
    bool focused_ = false;
    bool click_through_ = false;
    double last_scale_ = 1.0;
    std::string title_;
};

}  // namespace quorvane::shell::win32
