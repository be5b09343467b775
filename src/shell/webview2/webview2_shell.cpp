#include "shell/webview2/webview2_shell.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <WebView2.h>
#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "shell/web_view_backend.h"
#include "shell/webview2/webview2_com_handler.h"
#include "shell/webview2/webview2_hot_keys.h"
#include "shell/webview2/webview2_runtime.h"
#include "shell/webview2/webview2_web_window.h"
#include "support/log.h"
#include "support/win32/wide_text.h"

using Microsoft::WRL::ComPtr;

namespace quorvane::shell::webview2 {

namespace {

using support::win32::wide;

constexpr std::string_view log_target = "quorvane_desktop_lib::shell::webview2";
constexpr wchar_t message_class[] = L"QuorvaneShellMessages";
constexpr UINT wake_message = WM_APP + 1;

// The web views' profile: the user's local application data, never the program's own folder.
std::wstring user_data_folder(std::string_view identifier) {
    PWSTR base = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base))) folder = base;
    ::CoTaskMemFree(base);
    if (folder.empty()) folder = std::filesystem::temp_directory_path();
    return (folder / wide(identifier) / L"WebView2").wstring();
}

class WebView2Shell final : public WebViewBackend {
  public:
    WebView2Shell(HWND messages, EnvironmentFailed environment_failed)
        : messages_(messages),
          environment_failed_(std::move(environment_failed)),
          hotkeys_(messages,
                   [this](const Shortcut& shortcut, ShortcutState state) { shortcut_event(shortcut, state); }) {
        ::SetWindowLongPtrW(messages_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    ~WebView2Shell() override {
        close_windows();
        environment_.Reset();
        ::SetWindowLongPtrW(messages_, GWLP_USERDATA, 0);
        ::DestroyWindow(messages_);
    }

    static LRESULT CALLBACK message_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<WebView2Shell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self != nullptr) {
            if (message == wake_message) {
                self->run_posted_tasks();
                return 0;
            }
            if (self->hotkeys_.on_message(message, wparam)) return 0;
        }
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }

  protected:
    // ----- loop

    Result<void> prepare_web_views(const Context& context) override {
        identifier_ = context.config.identifier;
        create_environment(identifier_);
        return {};
    }

    int run_loop_impl(Task on_ready) override {
        looping_ = true;
        if (!environment_failure_) {
            on_ready();
            // Until WM_QUIT, which is taken off the queue with it.
            MSG msg;
            while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        // Told once the loop is over (a WM_QUIT still queued would close a box at once).
        if (environment_failure_) environment_failed_(*environment_failure_);
        return exit_code_;
    }

    void wake_loop() override { ::PostMessageW(messages_, wake_message, 0, 0); }

    void quit_impl(int code) override {
        exit_code_ = code;
        ::PostQuitMessage(code);
    }

    void shutdown_impl() override {
        WebViewBackend::shutdown_impl();
        environment_.Reset();
    }

    // ----- windows

    Result<std::unique_ptr<WebViewWindow>> make_window(WindowId id, const WindowSettings& settings,
                                                       const std::string& url,
                                                       const std::string& page_script) override {
        // An overlay without its page is closed by the program when its page never says it is
        // ready; a window of the user's own (main) would stay on the screen empty.
        WebViewFaults faults{.browser_exited = [this] { remake_web_views(); }, .not_made = {}};
        if (!settings.overlay) faults.not_made = [this](std::string reason) { environment_failed(std::move(reason)); };
        auto window =
            WebView2WebWindow::create(*this, id, settings, url, page_script, embedded_files(), std::move(faults));
        if (!window) return std::unexpected(window.error());
        if (environment_) (*window)->attach(environment_.Get());
        return std::unique_ptr<WebViewWindow>(std::move(*window));
    }

    // The page script posts its texts as WebView2 web messages; lines come back by script runs
    // (page_receive_call).
    PageTransport page_transport() const override {
        return {.send = "(text) => window.chrome.webview.postMessage(text)", .connect = {}};
    }

    Result<void> open_url_impl(const std::string& url) override {
        const auto result = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32)
            return fail(ErrorKind::os, fmt::format("the system could not open the link (ShellExecuteW: {})", result));
        return {};
    }

    Result<void> register_shortcut_impl(const Shortcut& shortcut) override { return hotkeys_.add(shortcut); }

  private:
    // The browser process ended and took every web view with it: one new environment, and in it a
    // new web view for each window. Every window reports the end; the first report does it.
    void remake_web_views() {
        if (remaking_) return;
        remaking_ = true;
        // Not inside the web view's own event: the windows let go of their web views first.
        post_impl([this] {
            environment_.Reset();
            for_each_window([](WebViewWindow& window) { static_cast<WebView2WebWindow&>(window).detach(); });
            create_environment(identifier_);
        });
    }

    void create_environment(const std::string& identifier) {
        ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done;
        done.Attach(make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this](HRESULT error, ICoreWebView2Environment* environment) -> HRESULT {
                remaking_ = false;
                if (FAILED(error) || environment == nullptr) {
                    environment_failed(fmt::format("the WebView2 environment could not be created (HRESULT {:#010x})",
                                                   static_cast<unsigned long>(error)));
                    return S_OK;
                }
                environment_ = environment;
                // Every window here is one of ours.
                for_each_window(
                    [&](WebViewWindow& window) { static_cast<WebView2WebWindow&>(window).attach(environment); });
                return S_OK;
            }));
        const HRESULT hr = ::CreateCoreWebView2EnvironmentWithOptions(nullptr, user_data_folder(identifier).c_str(),
                                                                      nullptr, done.Get());
        if (FAILED(hr)) {
            environment_failed(fmt::format("CreateCoreWebView2EnvironmentWithOptions failed (HRESULT {:#010x})",
                                           static_cast<unsigned long>(hr)));
        }
    }

    // Without an environment no window can ever show its page, nor main without its web view:
    // rather than leave empty windows on the screen, the program hides them, tells the user and
    // ends.
    void environment_failed(std::string reason) {
        if (!environment_failed_) {
            support::log::error(log_target, "{}", reason);
            return;
        }
        support::log::error(log_target, "{}; the program ends", reason);
        if (environment_failure_) return;
        environment_failure_ = std::move(reason);
        for_each_window([](WebViewWindow& window) { (void)window.apply(request::Hide{}); });
        exit_code_ = environment_failed_exit_code;
        // Before the loop (the environment is first asked for at build) it is not run at all.
        if (looping_) ::PostQuitMessage(exit_code_);
    }

    HWND messages_;
    EnvironmentFailed environment_failed_;
    int exit_code_ = 0;
    bool looping_ = false;

    // Main thread only.
    WebView2HotKeys hotkeys_;
    ComPtr<ICoreWebView2Environment> environment_;
    std::string identifier_;
    bool remaking_ = false;                           // a new environment is on its way after the browser process ended
    std::optional<std::string> environment_failure_;  // why none could be made; the loop then ends
};

}  // namespace

Result<std::unique_ptr<Backend>> make_backend(EnvironmentFailed environment_failed) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
        return fail(ErrorKind::unavailable,
                    fmt::format("CoInitializeEx failed (HRESULT {:#010x})", static_cast<unsigned long>(com)));
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WebView2Shell::message_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = message_class;
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return fail(ErrorKind::os, fmt::format("RegisterClassExW failed: error {}", ::GetLastError()));
    }
    // A message-only window: posted tasks and hotkeys arrive there.
    const HWND messages =
        ::CreateWindowExW(0, message_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (messages == nullptr)
        return fail(ErrorKind::os, fmt::format("CreateWindowExW failed: error {}", ::GetLastError()));
    return std::unique_ptr<Backend>(std::make_unique<WebView2Shell>(messages, std::move(environment_failed)));
}

}  // namespace quorvane::shell::webview2
