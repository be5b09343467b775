/*
 * Runs the desktop shell's windows and web pages on Win32 and WebView2, with one thread owning the
 * windows and the message loop. Work from other threads enters a locked queue, and a private
 * message to a message-only window wakes the loop to drain it. Text for pages collects in a second
 * locked queue and is flushed by such a task as one script per page; page messages and window
 * events travel back to the host through the same task queue. The WebView2 environment arrives by
 * callback, so windows may exist before it and are attached later.
 */
#include "shell/win32/win32_shell.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <WebView2.h>
#include <fmt/format.h>

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "shell/native.h"
#include "shell/page_script.h"
#include "shell/win32/com_handler.h"
#include "shell/win32/hotkeys_win32.h"
#include "shell/win32/web_window_win32.h"
#include "support/log.h"
#include "support/text.h"

using Microsoft::WRL::ComPtr;

namespace quorvane::shell::win32 {

namespace {

constexpr std::string_view log_target = "quorvane_desktop_lib::shell::win32";
constexpr wchar_t message_class[] = L"QuorvaneShellMessages";
// WM_APP starts the range left to applications, so this number cannot clash with a system message
// such as WM_HOTKEY, which the same window procedure handles.
constexpr UINT drain_message = WM_APP + 1;

// wchar_t is a 16-bit UTF-16 unit on Windows, so the units are copied one for one. A character
// outside the basic plane stays a surrogate pair of two wchar_t.
std::wstring wide(std::string_view utf8) {
    const std::u16string units = support::text::utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

// The shell's page script, posting its texts as WebView2 web messages; lines come back by
// script runs (page_receive_call).
std::string page_script_for(const std::string& label) {
    const PageTransport transport{.send = "(text) => window.chrome.webview.postMessage(text)", .connect = {}};
    return page_script(label, transport);
}

// The web views' profile: the user's local application data, never the program's own folder.
std::wstring user_data_folder(std::string_view identifier) {
    PWSTR base = nullptr;
    std::filesystem::path folder;
    // On failure the folder stays empty and the temporary directory takes its place below. The
    // buffer has to be freed in either case, and CoTaskMemFree accepts null.
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base))) folder = base;
    ::CoTaskMemFree(base);
    if (folder.empty()) folder = std::filesystem::temp_directory_path();
    return (folder / wide(identifier) / L"WebView2").wstring();
}

// The windows are given this object as their WindowOwner. What they report is posted as tasks
// instead of handled inside their own message, except page_started, which must return a number at
// once.
class Win32Shell final : public Backend, private WindowOwner {
  public:
    // The window's user data and the hotkey callback both hold `this`, so the object must stay at
    // one address. The callback checks host_ because it is null until prepare_impl runs.
    explicit Win32Shell(HWND messages)
        : messages_(messages), hotkeys_(messages, [this](const Shortcut& shortcut, ShortcutState state) {
              if (host_ != nullptr) host_->shortcut_event(shortcut, state);
          }) {
        ::SetWindowLongPtrW(messages_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    ~Win32Shell() override {
        // The windows go before the environment their web views came from. The user data is
        // cleared before DestroyWindow, so the messages sent during destruction reach
        // DefWindowProcW and not a half-destroyed shell.
        windows_.clear();
        environment_.Reset();
        ::SetWindowLongPtrW(messages_, GWLP_USERDATA, 0);
        ::DestroyWindow(messages_);
    }

    static LRESULT CALLBACK message_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        // Null while CreateWindowExW is still running, since the constructor sets the pointer
        // afterwards. WM_NCCREATE and WM_CREATE therefore take the default path, which lets the
        // creation succeed.
        auto* self = reinterpret_cast<Win32Shell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self != nullptr) {
            if (message == drain_message) {
                self->drain();
                return 0;
            }
            if (self->hotkeys_.on_message(message, wparam)) return 0;
        }
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }

  protected:
    // ----- loop

    Result<void> prepare_impl(BackendHost& host, const Context& context) override {
        host_ = &host;
        files_ = context.embedded_files;
        // This only starts the creation: a failure is logged and prepare_impl still answers
        // success. Windows can then be created but are never attached to an environment.
        create_environment(context.config.identifier);
        return {};
    }

    int run_loop_impl(Task on_ready) override {
        // Runs before the first message is taken, so tasks posted from here wait until the loop
        // below turns.
        on_ready();
        // Until WM_QUIT, which is taken off the queue with it.
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT and -1 on an error; comparing with > 0 ends the loop
        // on both, where a plain truth test would spin on -1.
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        return exit_code_;
    }

    void post_impl(Task task) override {
        std::lock_guard lock(tasks_mutex_);
        tasks_.push_back(std::move(task));
        // One message serves a whole batch: three tasks posted before the next drain make one
        // PostMessageW call. The flag is tested and set under the same lock as the push, so a task
        // cannot slip in behind a drain unnoticed.
        if (drain_scheduled_) return;
        drain_scheduled_ = true;
        ::PostMessageW(messages_, drain_message, 0, 0);
    }

    void quit_impl(int code) override {
        // PostQuitMessage addresses the calling thread's queue, so this has to be called on the
        // thread that runs the loop.
        exit_code_ = code;
        ::PostQuitMessage(code);
    }

    void shutdown_impl() override {
        windows_.clear();
        environment_.Reset();
    }

    // ----- windows

    Result<NativeHandle> create_window_impl(WindowId id, const WindowSettings& settings,
                                            const std::string& url) override {
        auto window = WebWindow::create(*this, id, settings, url, page_script_for(settings.label), files_);
        if (!window) return std::unexpected(window.error());
        // Read before the move into windows_ below, which leaves `window` holding a null pointer.
        const auto native = static_cast<NativeHandle>(reinterpret_cast<std::uintptr_t>((*window)->hwnd()));
        // Without an environment yet, the window just waits in windows_; the completion callback
        // attaches every window it finds there.
        if (environment_) (*window)->attach(environment_.Get());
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

    // Erasing destroys the WebWindow, and an unknown id is ignored. Tasks still queued for the
    // window look it up again by id and find nothing.
    void destroy_window_impl(WindowId id) override { windows_.erase(id); }

    // Any thread. Lines queued while the main thread is busy reach their page in one script run.
    void send_to_page_impl(PageRef page, std::string text) override {
        {
            std::lock_guard lock(outbox_mutex_);
            outbox_.emplace_back(page, std::move(text));
            if (flush_scheduled_) return;
            flush_scheduled_ = true;
        }
        // Posted after the outbox lock is released, so the outbox and task mutexes are never held
        // together and cannot deadlock.
        post_impl([this] { flush(); });
    }

    Result<void> open_url_impl(const std::string& url) override {
        const auto result = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW reports success with a value above 32; smaller ones are error codes, such
        // as 2 for a file not found.
        if (result <= 32)
            return fail(ErrorKind::os, fmt::format("the system could not open the link (ShellExecuteW: {})", result));
        return {};
    }

    Result<void> register_shortcut_impl(const Shortcut& shortcut) override { return hotkeys_.add(shortcut); }

    Result<void> relaunch_impl(const std::vector<std::string>& args) override { return native::relaunch(args); }

  private:
    void create_environment(const std::string& identifier) {
        ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done;
        // Attach adopts the pointer without adding a reference. The callback comes through this
        // thread's message loop, so it needs no lock for windows_ or environment_.
        done.Attach(make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this](HRESULT error, ICoreWebView2Environment* environment) -> HRESULT {
                if (FAILED(error) || environment == nullptr) {
                    support::log::error(log_target, "the WebView2 environment could not be created (HRESULT {:#010x})",
                                        static_cast<unsigned long>(error));
                    return S_OK;
                }
                // The assignment adds a reference, which keeps the environment alive after the
                // callback returns. Windows created from now on attach in create_window_impl; the
                // loop below catches up those created earlier.
                environment_ = environment;
                for (auto& [id, window] : windows_) window->attach(environment);
                return S_OK;
            }));
        const HRESULT hr = ::CreateCoreWebView2EnvironmentWithOptions(nullptr, user_data_folder(identifier).c_str(),
                                                                      nullptr, done.Get());
        if (FAILED(hr)) {
            support::log::error(log_target, "CreateCoreWebView2EnvironmentWithOptions failed (HRESULT {:#010x})",
                                static_cast<unsigned long>(hr));
        }
    }

    void drain() {
        std::deque<Task> tasks;
        {
            std::lock_guard lock(tasks_mutex_);
            // The batch is swapped out and run without the lock, so a task may call post_impl
            // itself. As the flag is cleared in the same step, such a task schedules a new message
            // and runs in a later drain.
            tasks.swap(tasks_);
            drain_scheduled_ = false;
        }
        for (auto& task : tasks) task();
    }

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
        // Lines for one page are joined in the order sent: two texts become two receive calls in a
        // single script. Between pages the order is that of the map's keys, not of sending.
        for (const auto& [page, text] : lines) scripts[page] += page_receive_call(text);
        for (const auto& [page, script] : scripts) {
            WebWindow* window = find(page.window);
            // A page that has gone (reload, window closed) gets nothing.
            if (window == nullptr || window->page() != page.page) continue;
            window->run_script(script);
        }
    }

    // ----- WindowOwner (messages of the windows, on the main thread)

    void window_event(WindowId id, WindowEvent event) override {
        // Through the loop, so that a handler may close the window whose message this is.
        post_impl([this, id, event = std::move(event)] {
            if (host_ != nullptr) host_->window_event(id, event);
        });
    }

    // Numbers start at 1 and are shared by all windows, so no two documents of this shell get the
    // same one. That lets a stale PageRef be told apart after a reload in the same window.
    std::uint64_t page_started(WindowId) override { return ++last_page_; }

    void page_ended(WindowId id, std::uint64_t page) override {
        // Joins the queue behind the page messages already posted.
        post_impl([this, id, page] {
            if (host_ != nullptr) host_->page_closed(PageRef{id, page});
        });
    }

    void page_message(WindowId id, std::uint64_t page, PageOrigin origin, std::string text) override {
        post_impl([this, id, page, origin, text = std::move(text)] {
            // Only while that document is still shown.
            WebWindow* window = find(id);
            if (window == nullptr || window->page() != page || host_ == nullptr) return;
            host_->page_message(PageRef{id, page}, origin, text);
        });
    }

    HWND messages_;
    // Not owned; null until prepare_impl.
    BackendHost* host_ = nullptr;
    std::vector<EmbeddedFile> files_;
    int exit_code_ = 0;

    // Guards tasks_ and drain_scheduled_, which is true from the first push until drain() takes
    // the batch.
    std::mutex tasks_mutex_;
    std::deque<Task> tasks_;
    bool drain_scheduled_ = false;

    // Guards outbox_ and flush_scheduled_ in the same way, with flush() as the consumer.
    std::mutex outbox_mutex_;
    std::vector<std::pair<PageRef, std::string>> outbox_;
    bool flush_scheduled_ = false;

    // Main thread only.
    HotKeys hotkeys_;
    // Null until the completion callback succeeds, and again after shutdown.
    ComPtr<ICoreWebView2Environment> environment_;
    std::map<WindowId, std::unique_ptr<WebWindow>> windows_;
    std::uint64_t last_page_ = 0;
};

}  // namespace

// Must be called on the thread that will run the loop: COM is initialised for the calling thread,
// and the message window belongs to it.
Result<std::unique_ptr<Backend>> make_backend() {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE, for COM already initialised here, is not a failure. RPC_E_CHANGED_MODE means this
    // thread already uses COM under another threading model, and the backend carries on with that.
    if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
        return fail(ErrorKind::unavailable,
                    fmt::format("CoInitializeEx failed (HRESULT {:#010x})", static_cast<unsigned long>(com)));
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Win32Shell::message_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = message_class;
    // A second backend in the same process finds the class registered already and uses it.
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return fail(ErrorKind::os, fmt::format("RegisterClassExW failed: error {}", ::GetLastError()));
    }
    // A message-only window: posted tasks and hotkeys arrive there.
    const HWND messages =
        ::CreateWindowExW(0, message_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (messages == nullptr)
        return fail(ErrorKind::os, fmt::format("CreateWindowExW failed: error {}", ::GetLastError()));
    // From here the shell owns the message window and destroys it in its destructor.
    return std::unique_ptr<Backend>(std::make_unique<Win32Shell>(messages));
}

}  // namespace quorvane::shell::win32
