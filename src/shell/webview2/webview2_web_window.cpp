/*
 * Opens a native window, hosts a WebView2 control in it and turns traffic in both directions into
 * calls on the owner. The native window comes first and the web view later: attach() starts an
 * asynchronous creation and on_controller() finishes it, so methods that need the web view check
 * for it and skip their work until then. Requests from the program go through apply() to Win32
 * calls; the window messages those calls cause come back through window_proc and handle(), which
 * update the remembered size, position and focus and report changes. detach() drops the web view
 * but keeps the window, ready for another attach().
 */
#include "shell/webview2/webview2_web_window.h"

#include <shellscalingapi.h>
#include <shlwapi.h>

#include <fmt/format.h>

#include <cmath>
#include <type_traits>
#include <vector>

#include "shell/context.h"
#include "shell/page_address.h"
#include "shell/webview2/webview2_com_handler.h"
#include "shell/window_placement.h"
#include "support/log.h"
#include "support/win32/wide_text.h"

using Microsoft::WRL::ComPtr;

namespace quorvane::shell::webview2 {

namespace {

using support::win32::wide;

constexpr std::string_view log_target = "quorvane_desktop_lib::shell::webview2";
constexpr wchar_t window_class[] = L"QuorvaneWindow";

// A text WebView2 handed over, which may be none.
std::string narrow(const wchar_t* text) { return text == nullptr ? std::string() : support::win32::narrow(text); }

// A string WebView2 allocated, freed when it goes.
struct CoString {
    // Passed by address as an out-parameter. A call that fails leaves it null, which CoTaskMemFree
    // ignores and narrow() turns into an empty text.
    LPWSTR text = nullptr;
    ~CoString() { ::CoTaskMemFree(text); }
    [[nodiscard]] std::string utf8() const { return narrow(text); }
};

// A later interface of a WebView2 object (mingw-w64 knows no __uuidof for the SDK's interfaces).
template <class T>
bool query(IUnknown* object, const IID& iid, ComPtr<T>& out) {
    // False when the installed WebView2 runtime does not offer the interface; callers then skip
    // the settings that depend on it. ReleaseAndGetAddressOf drops what `out` held before, so a
    // reused pointer leaks nothing.
    return SUCCEEDED(object->QueryInterface(iid, reinterpret_cast<void**>(out.ReleaseAndGetAddressOf())));
}

// Lists the monitors as they are now, in physical pixels, with their scale relative to 96 DPI: a
// monitor at 144 DPI gets 1.5. It is read again for each placement because monitors can be added,
// removed or rescaled while the program runs.
std::vector<MonitorArea> desktop_monitors() {
    std::vector<MonitorArea> monitors;
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            MONITORINFO info{};
            info.cbSize = sizeof info;
            // TRUE goes on with the next monitor; FALSE would end the enumeration and lose the
            // ones after it.
            if (!::GetMonitorInfoW(monitor, &info)) return TRUE;
            UINT dpi_x = 96, dpi_y = 96;
            // A monitor whose DPI cannot be read counts as 96, which is scale 1.0, so the scale is
            // never zero.
            if (FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) dpi_x = 96;
            reinterpret_cast<std::vector<MonitorArea>*>(data)->push_back(
                {{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom},
                 dpi_x / 96.0,
                 (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}

RECT primary_work_area() {
    // Stays as the answer when the system call fails, since its result is not checked.
    RECT area{0, 0, 1024, 768};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE carries the `this` given to CreateWindowExW, which is kept in the window's user
    // data for later messages. Messages that arrive before it find a null pointer and get the
    // default handling.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* window = reinterpret_cast<WebView2WebWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    LRESULT result = 0;
    // True means the message is answered with `result`; false sends it on to the default
    // procedure, even if handle() has already acted on it.
    if (window != nullptr && window->handle(message, wparam, lparam, result)) return result;
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

bool register_window_class() {
    // Runs once per process and keeps its outcome, a failure included, so later windows reuse the
    // class without registering it again.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = window_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // The program's icon group from the resources (the default icon where it has none).
        wc.hIcon = ::LoadIconW(wc.hInstance, MAKEINTRESOURCEW(32512));
        if (wc.hIcon == nullptr) wc.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
        wc.hIconSm = wc.hIcon;
        wc.lpszClassName = window_class;
        return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Registers a handler made from `body` with one of the web view's add_<Event> methods, which takes
// its own reference to it.
template <class Handler, class Add, class Body>
void add_handler(ICoreWebView2* view, Add add, const IID& iid, Body body) {
    // Attach takes over the reference make_handler returns instead of adding one. The view then
    // holds its own, and ours is released at the end of this function. The token is dropped
    // because handlers are not removed one by one: they go with the view.
    ComPtr<Handler> handler;
    handler.Attach(make_handler<Handler>(iid, std::move(body)));
    EventRegistrationToken token{};
    (view->*add)(handler.Get(), &token);
}

}  // namespace

// Maps the settings to Win32 styles. WS_VISIBLE is left out on purpose of order: the window is
// created hidden, and build() shows it once its handle and scale are stored.
FrameStyle frame_style(const WindowSettings& s) {
    FrameStyle f;
    if (s.decorations) {
        f.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
        if (s.minimizable) f.style |= WS_MINIMIZEBOX;
        if (s.resizable) f.style |= WS_THICKFRAME;
        // The maximize box needs both settings: a window with maximizable set but resizable off
        // gets no box, since maximizing would change its size.
        if (s.resizable && s.maximizable) f.style |= WS_MAXIMIZEBOX;
    } else {
        // No frame at all; the task bar can still minimize and restore it.
        f.style = WS_POPUP;
        if (s.minimizable) f.style |= WS_MINIMIZEBOX;
    }
    // Keeps the parent's own painting out of the area its child windows cover, where the web view
    // draws.
    f.style |= WS_CLIPCHILDREN;
    // A tool window has no task bar button; WS_EX_APPWINDOW asks for one.
    f.ex_style = s.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
    if (s.always_on_top) f.ex_style |= WS_EX_TOPMOST;
    if (!s.focusable) f.ex_style |= WS_EX_NOACTIVATE;
    // The web view's transparent background shows what is behind the window.
    if (s.transparent) f.ex_style |= WS_EX_NOREDIRECTIONBITMAP;
    return f;
}

// The embedded files are held as a span, so their storage must outlive the window. `url` serves
// three times: as the first page, as the address navigation_allowed() compares with, and as the
// fallback in state().
WebView2WebWindow::WebView2WebWindow(WindowOwner& owner, WindowId id, const WindowSettings& settings, std::string url,
                                     std::string page_script, std::span<const EmbeddedFile> files, WebViewFaults faults)
    : owner_(owner),
      id_(id),
      settings_(settings),
      url_(std::move(url)),
      page_script_(std::move(page_script)),
      files_(files),
      faults_(std::move(faults)),
      size_(settings.inner_size),
      title_(settings.title) {}

// Hands out a window only once it is built. The object lives on the heap because its address is
// stored in the native window and captured by web view handlers, so it must not move. When build()
// fails, the destructor runs on the partly built object and skips what was not made.
Result<std::unique_ptr<WebView2WebWindow>> WebView2WebWindow::create(WindowOwner& owner, WindowId id,
                                                                     const WindowSettings& settings, std::string url,
                                                                     std::string page_script,
                                                                     std::span<const EmbeddedFile> files,
                                                                     WebViewFaults faults) {
    std::unique_ptr<WebView2WebWindow> window(
        new WebView2WebWindow(owner, id, settings, std::move(url), std::move(page_script), files, std::move(faults)));
    if (auto built = window->build(); !built) return std::unexpected(built.error());
    return window;
}

Result<void> WebView2WebWindow::build() {
    if (!register_window_class()) {
        return fail(ErrorKind::os, fmt::format("RegisterClassExW failed: error {}", ::GetLastError()));
    }
    const WindowSettings& s = settings_;
    const FrameStyle frame = frame_style(s);
    const std::vector<MonitorArea> monitors = desktop_monitors();

    // Assumed until a requested position picks the monitor. The scale has to be known before
    // creation, since it turns the logical client size into the pixels CreateWindowExW wants.
    double scale = primary_scale(monitors);
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (s.position) {
        const PhysicalPlace place = to_physical(*s.position, s.inner_size, monitors, s.position_scale);
        x = place.x;
        y = place.y;
        scale = place.scale;
    }
    // The settings give the client area, while CreateWindowExW takes the outer size, so the frame
    // is added for the same DPI: scale 1.5 gives 144.
    RECT outer{0, 0, to_pixels(s.inner_size.width, scale), to_pixels(s.inner_size.height, scale)};
    ::AdjustWindowRectExForDpi(&outer, frame.style, FALSE, frame.ex_style, static_cast<UINT>(std::lround(scale * 96)));
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    // An explicit position wins over centring. The outer size is centred in the work area, which
    // leaves out the task bar: with a work area of 1920 by 1040 from 0,0 and a window of 800 by
    // 600, x is 560 and y is 220.
    if (!s.position && s.center) {
        const RECT area = primary_work_area();
        x = area.left + (area.right - area.left - width) / 2;
        y = area.top + (area.bottom - area.top - height) / 2;
    }

    // hwnd_ stays null until this call returns, which is how handle() recognises the messages sent
    // during creation and leaves them to the default procedure.
    hwnd_ = ::CreateWindowExW(frame.ex_style, window_class, wide(s.title).c_str(), frame.style, x, y, width, height,
                              nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr) return fail(ErrorKind::os, fmt::format("CreateWindowExW failed: error {}", ::GetLastError()));
    // Taken from the real window, which may have landed on a monitor with another scale than
    // assumed above. WM_DPICHANGED compares with it.
    last_scale_ = this->scale();
    if (s.maximized) ::ShowWindow(hwnd_, SW_SHOWMAXIMIZED);
    if (s.visible) show(s.focus);
    return {};
}

WebView2WebWindow::~WebView2WebWindow() {
    *alive_ = false;
    // The web view is closed while its parent window still exists, and before the members its
    // handlers reach through `this` are gone.
    if (controller_) controller_->Close();
    view_.Reset();
    controller_.Reset();
    // Clearing the user data first keeps the messages DestroyWindow sends from reaching an object
    // that is being destroyed.
    if (hwnd_ != nullptr) {
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
}

// Physical pixels for one logical pixel, from the window's current DPI. GetDpiForWindow gives 0
// for an invalid handle; 1.0 is used then, so callers can divide by the result.
double WebView2WebWindow::scale() const {
    const UINT dpi = ::GetDpiForWindow(hwnd_);
    return dpi == 0 ? 1.0 : dpi / 96.0;
}

// Activation needs both the caller's wish and a focusable window. A window that is not focusable
// is shown without being activated, whatever the caller asks.
void WebView2WebWindow::show(bool activate) {
    if (activate && settings_.focusable) {
        ::ShowWindow(hwnd_, SW_SHOW);
        take_focus();
    } else {
        // Shown without taking the focus from the window the user works in.
        ::ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    }
}

void WebView2WebWindow::take_focus() {
    // A minimized window still counts as visible to Windows, so restoring it is a separate step
    // from showing a hidden one.
    if (::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
    if (!::IsWindowVisible(hwnd_)) ::ShowWindow(hwnd_, SW_SHOW);
    // Past the foreground lock: join the foreground window's input for the moment of the switch.
    const HWND foreground = ::GetForegroundWindow();
    const DWORD foreground_thread = foreground != nullptr ? ::GetWindowThreadProcessId(foreground, nullptr) : 0;
    const DWORD own_thread = ::GetCurrentThreadId();
    // Joining is only for another thread's window; a thread cannot attach to itself. The result is
    // remembered so that the join is undone below exactly when it was made.
    const bool attached = foreground_thread != 0 && foreground_thread != own_thread &&
                          ::AttachThreadInput(own_thread, foreground_thread, TRUE);
    ::BringWindowToTop(hwnd_);
    ::SetForegroundWindow(hwnd_);
    ::SetFocus(hwnd_);
    if (attached) ::AttachThreadInput(own_thread, foreground_thread, FALSE);
    // SetFocus gives the keyboard to the host window; this passes it on to the page. Without a web
    // view yet, on_controller() does it later if the window is still focused.
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2WebWindow::set_click_through(bool on) {
    click_through_ = on;
    // The current bits are read and changed rather than set anew, so topmost, tool window and the
    // other extended styles survive. Alpha 255 below keeps the layered window fully opaque; a
    // layered window shows nothing until its attributes are set.
    LONG_PTR ex = ::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
    if (on) {
        // A layered, transparent window lets every click through, its web view's included.
        ex |= WS_EX_LAYERED | WS_EX_TRANSPARENT;
        ::SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, ex);
        ::SetLayeredWindowAttributes(hwnd_, 0, 255, LWA_ALPHA);
    } else {
        ex &= ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT | WS_EX_LAYERED);
        ::SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, ex);
    }
}

// Moves the outer top-left corner and leaves size, stacking order and activation alone. The
// remembered position is not touched here: WM_MOVE updates it and reports the move.
Result<void> WebView2WebWindow::place(LogicalPosition position, std::optional<double> scale) {
    const std::vector<MonitorArea> monitors = desktop_monitors();
    const PhysicalPlace place = to_physical(position, size_, monitors, scale);
    if (!::SetWindowPos(hwnd_, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        return fail(ErrorKind::os, fmt::format("SetWindowPos failed: error {}", ::GetLastError()));
    }
    return {};
}

// `size` is the client area. The new size is remembered and reported by WM_SIZE, which
// SetWindowPos sends before it returns, so the owner can hear of a resize while this call is still
// running.
Result<void> WebView2WebWindow::resize(LogicalSize size) {
    const double s = scale();
    // Styles come from the window, not from the settings, because set_click_through() and the
    // always-on-top request change them after creation.
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
    RECT outer{0, 0, to_pixels(size.width, s), to_pixels(size.height, s)};
    ::AdjustWindowRectExForDpi(&outer, style, FALSE, ex_style, ::GetDpiForWindow(hwnd_));
    if (!::SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        return fail(ErrorKind::os, fmt::format("SetWindowPos failed: error {}", ::GetLastError()));
    }
    return {};
}

// Picks the branch by the request's type at compile time. Only placing and resizing can return an
// error; the other requests report success whatever Windows answers. A new request type compiles
// without a branch here and then does nothing.
Result<void> WebView2WebWindow::apply(const WindowRequest& request) {
    Result<void> result;
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, request::Show>) {
                // Uses the focus setting the window was opened with, so a window opened without
                // focus does not take it when shown again. SetFocus is the request that takes it
                // regardless.
                show(settings_.focus);
            } else if constexpr (std::is_same_v<R, request::Hide>) {
                ::ShowWindow(hwnd_, SW_HIDE);
            } else if constexpr (std::is_same_v<R, request::Minimize>) {
                ::ShowWindow(hwnd_, SW_MINIMIZE);
            } else if constexpr (std::is_same_v<R, request::Unminimize>) {
                ::ShowWindow(hwnd_, SW_RESTORE);
            } else if constexpr (std::is_same_v<R, request::SetFocus>) {
                take_focus();
            } else if constexpr (std::is_same_v<R, request::SetPosition>) {
                result = place(r.position, r.scale);
            } else if constexpr (std::is_same_v<R, request::SetSize>) {
                result = resize(r.inner_size);
            } else if constexpr (std::is_same_v<R, request::SetTitle>) {
                // Kept in step with the native title because state() reports this copy.
                title_ = r.title;
                ::SetWindowTextW(hwnd_, wide(r.title).c_str());
            } else if constexpr (std::is_same_v<R, request::SetAlwaysOnTop>) {
                ::SetWindowPos(hwnd_, r.on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            } else if constexpr (std::is_same_v<R, request::SetIgnoreCursorEvents>) {
                set_click_through(r.ignore);
            }
        },
        request);
    return result;
}

WindowState WebView2WebWindow::state() const {
    WindowState state;
    const double s = scale();
    state.visible = ::IsWindowVisible(hwnd_) != FALSE;
    state.minimized = ::IsIconic(hwnd_) != FALSE;
    state.focused = ::GetForegroundWindow() == hwnd_;
    RECT outer{}, client{};
    ::GetWindowRect(hwnd_, &outer);
    ::GetClientRect(hwnd_, &client);
    // Position and both sizes are divided by the scale: a left edge at pixel 300 on a window at
    // scale 1.5 is reported as 200.
    state.position = {outer.left / s, outer.top / s};
    state.inner_size = {(client.right - client.left) / s, (client.bottom - client.top) / s};
    state.outer_size = {(outer.right - outer.left) / s, (outer.bottom - outer.top) / s};
    state.scale_factor = s;
    state.title = title_;
    // The view knows the current address, which changes as the page navigates. Before the view
    // exists, or when it gives none, the opening address is reported below.
    if (view_) {
        CoString source;
        if (SUCCEEDED(view_->get_Source(&source.text))) state.url = source.utf8();
    }
    if (state.url.empty()) state.url = url_;
    return state;
}

// Starts the script and returns without waiting for it; no result or script error comes back. A
// script sent before the web view exists is dropped, not queued.
void WebView2WebWindow::run_script(const std::string& script) {
    if (view_) view_->ExecuteScript(wide(script).c_str(), nullptr);
}

// The web view does not follow its parent's size by itself. This runs on WM_SIZE and once when the
// controller arrives, to catch up on sizes missed before.
void WebView2WebWindow::fit_web_view() {
    if (!controller_) return;
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    controller_->put_Bounds(client);
}

// ----- the web view

void WebView2WebWindow::attach(ICoreWebView2Environment* environment) {
    // A window takes one environment at a time; a second call does nothing until detach() has
    // cleared it. It is also kept because serve() builds its responses with it.
    if (environment_ || environment == nullptr) return;
    environment_ = environment;
    // The completion may come after the window is destroyed or detached. The handler holds only a
    // weak reference, which expires in both cases.
    std::weak_ptr<bool> alive = alive_;
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done;
    done.Attach(make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this, alive](HRESULT error, ICoreWebView2Controller* controller) -> HRESULT {
            // Must come before any use of `this`, which may no longer exist. After detach() and a
            // new attach(), a late controller of the old environment stops here while the new
            // handler, with its own flag, goes on.
            if (alive.expired()) return S_OK;
            if (FAILED(error) || controller == nullptr) {
                web_view_not_made(fmt::format("window {}: the web view could not be created (HRESULT {:#010x})",
                                              settings_.label, static_cast<unsigned long>(error)));
                return S_OK;
            }
            on_controller(controller);
            return S_OK;
        }));
    // Returns before the controller exists. A refusal at once is reported below; a later failure
    // arrives in the handler above.
    const HRESULT hr = environment->CreateCoreWebView2Controller(hwnd_, done.Get());
    if (FAILED(hr)) {
        web_view_not_made(fmt::format("window {}: CreateCoreWebView2Controller failed (HRESULT {:#010x})",
                                      settings_.label, static_cast<unsigned long>(hr)));
    }
}

// Goes to the callback when there is one, otherwise to the log. environment_ stays set after a
// failure, so the window does not try again until it is detached.
void WebView2WebWindow::web_view_not_made(std::string reason) {
    if (faults_.not_made)
        faults_.not_made(std::move(reason));
    else
        support::log::error(log_target, "{}", reason);
}

// Releases the web view and its environment but keeps the native window with its size, title and
// focus state. The owner is told that the document ended even if no page had been loaded yet.
void WebView2WebWindow::detach() {
    // A controller still being made in the old environment is forgotten when it arrives.
    alive_ = std::make_shared<bool>(true);
    if (controller_) controller_->Close();
    view_.Reset();
    controller_.Reset();
    environment_.Reset();
    owner_.document_ended(id_);
}

// Finishes what attach() began. The order matters: settings, page script and listeners are put in
// place before Navigate starts the first page.
void WebView2WebWindow::on_controller(ICoreWebView2Controller* controller) {
    controller_ = controller;
    if (FAILED(controller_->get_CoreWebView2(&view_)) || !view_) {
        web_view_not_made(fmt::format("window {}: the web view has no core", settings_.label));
        return;
    }
    apply_view_settings();
    fit_web_view();
    controller_->put_IsVisible(TRUE);
    // Stays registered for the documents that follow, so a reloaded page gets the script again
    // without another call.
    view_->AddScriptToExecuteOnDocumentCreated(wide(page_script_).c_str(), nullptr);
    // Before Navigate, because the first page may itself be an embedded file that serve() must
    // answer, and its first messages would otherwise go unheard.
    listen_to_view();
    view_->Navigate(wide(url_).c_str());
    // The window may have been activated before the controller existed, when WM_ACTIVATE could
    // only note it in focused_.
    if (focused_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2WebWindow::apply_view_settings() {
    const WindowSettings& s = settings_;
    // Background colours need a later controller interface; on a runtime without it the default
    // background stays.
    if (ComPtr<ICoreWebView2Controller2> controller2;
        query(controller_.Get(), IID_ICoreWebView2Controller2, controller2)) {
        if (s.transparent) {
            // Transparency wins over a background colour when both are set. The first field of the
            // colour is alpha, here 0.
            controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
        } else if (s.background_color) {
            const auto& c = *s.background_color;
            controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{c.alpha, c.red, c.green, c.blue});
        }
    }
    ComPtr<ICoreWebView2Settings> web;
    if (SUCCEEDED(view_->get_Settings(&web))) {
        // Off unless asked for. The same switch governs the context menu and the browser's own
        // keys, such as those for reload and find, so the page behaves like a program window and
        // not like a browser tab.
        const bool devtools = s.devtools.value_or(false);
        web->put_IsScriptEnabled(s.javascript_enabled);
        web->put_AreDevToolsEnabled(devtools);
        web->put_AreDefaultContextMenusEnabled(devtools);
        web->put_IsZoomControlEnabled(s.zoom_hotkeys_enabled);
        web->put_IsStatusBarEnabled(FALSE);
        // The bridge into the program depends on this: with it off, the page's messages would not
        // reach on_web_message().
        web->put_IsWebMessageEnabled(TRUE);
        if (ComPtr<ICoreWebView2Settings3> web3; query(web.Get(), IID_ICoreWebView2Settings3, web3))
            web3->put_AreBrowserAcceleratorKeysEnabled(devtools);
        if (ComPtr<ICoreWebView2Settings4> web4; query(web.Get(), IID_ICoreWebView2Settings4, web4)) {
            web4->put_IsGeneralAutofillEnabled(s.autofill);
            // Passwords are not saved even when general autofill is on.
            web4->put_IsPasswordAutosaveEnabled(FALSE);
        }
    }
}

// The handlers capture `this` without the check attach() uses, so the controller has to be closed
// before the object goes, as the destructor does.
void WebView2WebWindow::listen_to_view() {
    ICoreWebView2* view = view_.Get();
    // The embedded files, answered in-process for every request under the local origin.
    const std::wstring filter = wide(fmt::format("{}/*", local_origin));
    view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    add_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        view, &ICoreWebView2::add_WebResourceRequested, IID_ICoreWebView2WebResourceRequestedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            serve(args);
            return S_OK;
        });
    add_handler<ICoreWebView2NavigationStartingEventHandler>(
        view, &ICoreWebView2::add_NavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler,
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            on_navigation_starting(args);
            return S_OK;
        });
    add_handler<ICoreWebView2NewWindowRequestedEventHandler>(
        view, &ICoreWebView2::add_NewWindowRequested, IID_ICoreWebView2NewWindowRequestedEventHandler,
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            args->put_Handled(TRUE);  // pages never open windows
            return S_OK;
        });
    // Fires for reloads too, so after a failed renderer the owner hears document_ended() first and
    // document_started() once the new document loads.
    add_handler<ICoreWebView2ContentLoadingEventHandler>(
        view, &ICoreWebView2::add_ContentLoading, IID_ICoreWebView2ContentLoadingEventHandler,
        [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
            // A new document: the one before it (and its listeners) is gone.
            owner_.document_started(id_);
            return S_OK;
        });
    add_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        view, &ICoreWebView2::add_WebMessageReceived, IID_ICoreWebView2WebMessageReceivedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            on_web_message(args);
            return S_OK;
        });
    add_handler<ICoreWebView2ProcessFailedEventHandler>(
        view, &ICoreWebView2::add_ProcessFailed, IID_ICoreWebView2ProcessFailedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            on_process_failed(args);
            return S_OK;
        });
}

void WebView2WebWindow::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    // Navigation stays on the program's pages (or the one outside address the window opened).
    CoString uri;
    // If the address cannot be read, `target` is an empty text and goes through the same decision
    // as any other.
    args->get_Uri(&uri.text);
    const std::string target = uri.utf8();
    const Destination destination = is_local_page(target) ? Destination::program_page : Destination::elsewhere;
    if (navigation_allowed(target, destination, url_)) return;
    support::log::warn(log_target, "a page tried to navigate away from the program's pages; refused");
    // Cancelling leaves the current document in place; the refused address is not opened elsewhere
    // from here.
    args->put_Cancel(TRUE);
}

void WebView2WebWindow::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoString text;
    // Fails when the page posts something other than a string, such as an object; the bridge
    // carries texts only.
    if (FAILED(args->TryGetWebMessageAsString(&text.text))) {
        support::log::warn(log_target, "a page posted a message that is not a text; dropped");
        return;
    }
    CoString source;
    args->get_Source(&source.text);
    // The origin is judged from the address of the document that posted the message, not from the
    // view's current one, which may already have changed. It goes along with the text so the owner
    // can treat outside pages differently.
    const PageOrigin origin = is_local_page(source.utf8()) ? PageOrigin::local : PageOrigin::remote;
    owner_.page_message(id_, origin, text.utf8());
}

void WebView2WebWindow::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        // WebView2 has closed the web view; only a new one shows the page again.
        support::log::error(log_target, "window {}: the WebView2 browser process ended; making its web view again",
                            settings_.label);
        // The old view is of no use now, so nothing is called on it here; replacing it is left to
        // the callback.
        if (faults_.browser_exited) faults_.browser_exited();
        return;
    }
    // Only a dead or hanging renderer is cured by a reload. Failures of other kinds, such as the
    // GPU process, are logged and the page is left as it is.
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
        kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
        support::log::error(log_target, "window {}: a WebView2 process failed (kind {})", settings_.label,
                            static_cast<int>(kind));
        return;
    }
    support::log::error(log_target, "the page of window {} ended unexpectedly; loading it again", settings_.label);
    // Reported before the reload, so the owner drops what belonged to the old document before the
    // new one announces itself.
    owner_.document_ended(id_);
    view_->Reload();
}

void WebView2WebWindow::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    // Returning without a response lets the request go on as if it had not been intercepted.
    if (FAILED(args->get_Request(&request))) return;
    CoString uri;
    request->get_Uri(&uri.text);
    const std::string url = uri.utf8();
    if (!is_local_page(url)) return;  // not ours: the filter's pattern is wider than the origin

    int status = 200;
    std::string reason = "OK";
    std::string headers;
    ComPtr<IStream> body;
    // The path after the origin (serve_embedded ignores query and fragment).
    auto asset = serve_embedded(files_, std::string_view(url).substr(local_origin.size()));
    if (asset) {
        headers = fmt::format("Content-Type: {}\r\nCache-Control: no-cache", asset->mime_type);
        // The stream takes its own copy of the bytes, so the response does not depend on how long
        // `asset` lives.
        body.Attach(::SHCreateMemStream(asset->bytes.data(), static_cast<UINT>(asset->bytes.size())));
    } else {
        // A missing file gives 404 and any other error 500. Either way the error's message becomes
        // the body, so the page or the developer tools can show the cause.
        status = asset.error().kind == ErrorKind::not_found ? 404 : 500;
        reason = status == 404 ? "Not Found" : "Internal Server Error";
        headers = "Content-Type: text/plain; charset=utf-8";
        const std::string& text = asset.error().message;
        body.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT>(text.size())));
    }
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(body.Get(), status, wide(reason).c_str(),
                                                          wide(headers).c_str(), &response))) {
        args->put_Response(response.Get());
    }
}

// ----- window messages

bool WebView2WebWindow::handle(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
    // The messages of CreateWindowExW itself: the window is not built yet.
    if (hwnd_ == nullptr) return false;
    // A case returns true only when it has set `result` itself. Those that merely observe return
    // false, so Windows still does its usual work.
    switch (message) {
        // Answered here because the default procedure would destroy the window at once.
        case WM_CLOSE:
            // The program decides; the shell destroys the window unless its handler keeps it.
            owner_.window_event(id_, CloseRequested{});
            result = 0;
            return true;
        // Reads the outer rectangle because the message carries the client area's corner; this way
        // the event agrees with the position in state(). An unchanged position is not reported
        // again.
        case WM_MOVE: {
            RECT outer{};
            ::GetWindowRect(hwnd_, &outer);
            const double s = scale();
            const LogicalPosition position{outer.left / s, outer.top / s};
            if (position != position_) {
                position_ = position;
                owner_.window_event(id_, Moved{position});
            }
            return false;
        }
        case WM_SIZE: {
            fit_web_view();
            const bool minimized = wparam == SIZE_MINIMIZED;
            // A minimized window's page is hidden too, so WebView2 need not render it.
            if (controller_) controller_->put_IsVisible(!minimized);
            const double s = scale();
            const LogicalSize size{LOWORD(lparam) / s, HIWORD(lparam) / s};
            // Minimizing brings a client size of zero, so the last real size is reported instead
            // and size_ is kept. For an 800 by 600 window, minimizing sends one Resized with 800
            // by 600, and restoring it to that size sends one more; the check below then finds no
            // change.
            if (minimized != minimized_) {
                minimized_ = minimized;
                owner_.window_event(id_, Resized{minimized ? size_ : size});
            }
            if (!minimized && size != size_) {
                size_ = size;
                owner_.window_event(id_, Resized{size});
            }
            return false;
        }
        // Windows activates the host window, so the keyboard is passed on to the page each time.
        // focused_ is noted even without a web view, for on_controller() to read.
        case WM_ACTIVATE: {
            const bool focused = LOWORD(wparam) != WA_INACTIVE;
            if (focused && controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            if (focused != focused_) {
                focused_ = focused;
                owner_.window_event(id_, Focused{focused});
            }
            return false;
        }
        case WM_MOUSEACTIVATE:
            if (!settings_.focusable) {
                // The click still reaches the page, but the window is not activated and the user's
                // current window keeps the focus.
                result = MA_NOACTIVATE;
                return true;
            }
            return false;
        case WM_DPICHANGED: {
            // Keep the logical size: take the size Windows suggests for the new scale.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            // The new DPI is in the high word: 120 gives 1.25. SetWindowPos has already sent
            // WM_SIZE by now when the client size changed, so size_ in the event is the size after
            // the change.
            const double s = HIWORD(wparam) / 96.0;
            if (s != last_scale_) {
                last_scale_ = s;
                owner_.window_event(id_, ScaleFactorChanged{s, size_});
            }
            result = 0;
            return true;
        }
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            const double s = scale();
            const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE));
            const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
            // The limits are logical client sizes, but Windows wants outer sizes in pixels. They
            // are worked out afresh for each message, so they follow changes of scale and style.
            const auto outer = [&](LogicalSize inner) {
                RECT r{0, 0, to_pixels(inner.width, s), to_pixels(inner.height, s)};
                ::AdjustWindowRectExForDpi(&r, style, FALSE, ex_style, static_cast<UINT>(std::lround(s * 96)));
                return POINT{r.right - r.left, r.bottom - r.top};
            };
            // A limit that is not set leaves the value Windows filled in.
            if (settings_.min_inner_size) info->ptMinTrackSize = outer(*settings_.min_inner_size);
            if (settings_.max_inner_size) info->ptMaxTrackSize = outer(*settings_.max_inner_size);
            return false;
        }
        case WM_ERASEBKGND:
            if (settings_.transparent) {
                // Claims the background is erased, so nothing is painted behind a transparent
                // page.
                result = 1;
                return true;
            }
            return false;
        default: return false;
    }
}

}  // namespace quorvane::shell::webview2
