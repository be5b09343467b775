#include "shell/web_view_backend.h"

#include <utility>

#include "shell/native.h"

namespace quorvane::shell {

WebViewBackend::WebViewBackend()
    : tasks_([this] { wake_loop(); }),
      outbox_([this](PostedTasks::Task task) { tasks_.post(std::move(task)); },
              [this](PageRef page, const std::string& script) { deliver(page, script); }) {}

WebViewBackend::~WebViewBackend() = default;

Result<void> WebViewBackend::prepare_impl(BackendHost& host, const Context& context) {
    host_ = &host;
    files_ = context.embedded_files;
    return prepare_web_views(context);
}

void WebViewBackend::shortcut_event(const Shortcut& shortcut, ShortcutState state) {
    if (host_ != nullptr) host_->shortcut_event(shortcut, state);
}

void WebViewBackend::for_each_window(const std::function<void(WebViewWindow&)>& visit) {
    for (auto& [id, entry] : windows_) {
        if (entry.window) visit(*entry.window);
    }
}

void WebViewBackend::close_windows() {
    // Out of the table first: a window's last reports, made while it is destroyed, find nothing.
    auto windows = std::exchange(windows_, {});
    windows.clear();
}

// ----- windows

WebViewBackend::Entry* WebViewBackend::find(WindowId id) {
    const auto it = windows_.find(id);
    return it == windows_.end() || !it->second.window ? nullptr : &it->second;
}

bool WebViewBackend::shows(PageRef page) {
    const Entry* entry = find(page.window);
    return entry != nullptr && entry->page == page.page;
}

Result<NativeHandle> WebViewBackend::create_window_impl(WindowId id, const WindowSettings& settings,
                                                        const std::string& url) {
    // In the table while it is made: a web view may commit its first document at once.
    windows_[id] = Entry{};
    auto window = make_window(id, settings, url, page_script(settings.label, page_transport()));
    if (!window) {
        windows_.erase(id);
        return std::unexpected(window.error());
    }
    const NativeHandle native = (*window)->native_handle();
    windows_[id].window = std::move(*window);
    return native;
}

Result<void> WebViewBackend::apply_impl(WindowId id, const WindowRequest& request) {
    Entry* entry = find(id);
    if (entry == nullptr) return fail(ErrorKind::not_found, "the window is gone");
    return entry->window->apply(request);
}

Result<WindowState> WebViewBackend::window_state_impl(WindowId id) {
    Entry* entry = find(id);
    if (entry == nullptr) return fail(ErrorKind::not_found, "the window is gone");
    return entry->window->state();
}

void WebViewBackend::destroy_window_impl(WindowId id) {
    const auto it = windows_.find(id);
    if (it == windows_.end()) return;
    // Its pages end with it: the host forgets the window's pages together with the window.
    auto window = std::move(it->second.window);
    windows_.erase(it);
    if (window) window_closed(std::move(window));
}

Result<void> WebViewBackend::relaunch_impl(const std::vector<std::string>& args) { return native::relaunch(args); }

// ----- pages

void WebViewBackend::deliver(PageRef page, const std::string& script) {
    // A page that has gone (reload, window closed) gets nothing.
    if (shows(page)) find(page.window)->window->run_script(script);
}

void WebViewBackend::end_page(WindowId id, Entry& entry) {
    if (entry.page == 0) return;
    const PageRef page{id, std::exchange(entry.page, 0)};
    tasks_.post([this, page] {
        if (host_ != nullptr) host_->page_closed(page);
    });
}

// ----- WindowOwner

void WebViewBackend::window_event(WindowId id, WindowEvent event) {
    // Through the loop, so that a handler may close the window whose report this is.
    tasks_.post([this, id, event = std::move(event)] {
        if (host_ != nullptr) host_->window_event(id, event);
    });
}

void WebViewBackend::document_started(WindowId id) {
    const auto it = windows_.find(id);
    if (it == windows_.end()) return;
    end_page(id, it->second);
    it->second.page = ++last_page_;
}

void WebViewBackend::document_ended(WindowId id) {
    if (const auto it = windows_.find(id); it != windows_.end()) end_page(id, it->second);
}

void WebViewBackend::page_message(WindowId id, PageOrigin origin, std::string text) {
    const auto it = windows_.find(id);
    if (it == windows_.end() || it->second.page == 0) return;
    const PageRef page{id, it->second.page};
    tasks_.post([this, page, origin, text = std::move(text)] {
        // Only while that document is still shown.
        if (!shows(page) || host_ == nullptr) return;
        host_->page_message(page, origin, text);
    });
}

}  // namespace quorvane::shell
