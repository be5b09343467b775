#include "stand_ins/webview2_stand_in.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "stand_ins/stand_in_log.h"
#include "stand_ins/webview2_web_view.h"

using Microsoft::WRL::ComPtr;

namespace quorvane::stand_in::webview2 {

namespace {

constexpr wchar_t window_class[] = L"QuorvaneWebView2StandIn";
constexpr UINT run_tasks_message = WM_APP + 0x5e;

const std::pair<std::string_view, COREWEBVIEW2_PROCESS_FAILED_KIND> process_kinds[] = {
    {"browser_process_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
    {"render_process_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
    {"render_process_unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
    {"frame_render_process_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
    {"utility_process_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED},
    {"gpu_process_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
};

// Writes the port where a test finds it: a whole file or none.
void publish_port(int port) {
    const std::filesystem::path dir = folder();
    if (dir.empty()) return;
    const std::filesystem::path file = dir / fmt::format("{}.port", ::GetCurrentProcessId());
    const std::filesystem::path part = dir / fmt::format("{}.port.part", ::GetCurrentProcessId());
    {
        // The inner scope closes the stream before the move, so the file appears under its final
        // name with its content already written.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << port << "\n";
    }
    ::MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// A missing key and a value that is not a string both read as an empty string, so the commands
// need no type checks of their own.
std::string text_of(const support::json::Value& request, const char* key) {
    const auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The static pointer is set only at the very end, so a failed start is not remembered and the next
// call tries again. It has no lock of its own.
std::expected<StandIn*, std::string> StandIn::start() {
    static StandIn* started = nullptr;
    if (started != nullptr) return started;

    auto* stand_in = new StandIn;
    stand_in->thread_ = ::GetCurrentThreadId();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = window_class;
    // A class left registered by an earlier attempt is good enough, so that error is let through.
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return std::unexpected(fmt::format("RegisterClassExW failed: {}", ::GetLastError()));
    // A message-only window is invisible and gets no broadcasts; it serves to bring posted work
    // into the thread's message loop. Tasks therefore run only while that thread dispatches
    // messages.
    stand_in->window_ =
        ::CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (stand_in->window_ == nullptr)
        return std::unexpected(fmt::format("CreateWindowExW failed: {}", ::GetLastError()));
    ::SetWindowLongPtrW(stand_in->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(stand_in));

    auto port = PagePort::open(
        {.line = [stand_in](ConnectionId id, std::string line) { stand_in->on_line(id, std::move(line)); },
         .closed = [stand_in](ConnectionId id) { stand_in->on_closed(id); }},
        [stand_in](std::function<void()> task) { stand_in->post(std::move(task)); });
    if (!port) return std::unexpected(port.error());
    stand_in->port_ = *port;
    publish_port(stand_in->port_->port());
    log(
        fmt::format("WebView2 stand-in: no browser engine and no JavaScript; the web views' pages are connections "
                    "of 127.0.0.1:{} (JSON lines)",
                    stand_in->port_->port()));
    started = stand_in;
    return started;
}

bool StandIn::on_ui_thread(const char* method) const {
    if (::GetCurrentThreadId() == thread_) return true;
    fault(fmt::format("RPC_E_WRONG_THREAD: {} called on thread {}, not on the UI thread {}", method,
                      ::GetCurrentThreadId(), thread_));
    return false;
}

void StandIn::post(std::function<void()> task) {
    {
        // The task is queued before the message is posted, so the wake-up cannot find the queue
        // still without it.
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    ::PostMessageW(window_, run_tasks_message, 0, 0);
}

LRESULT CALLBACK StandIn::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == run_tasks_message) {
        if (auto* self = reinterpret_cast<StandIn*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->run_tasks();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// One wake-up empties the queue. If three tasks were posted before the first message is handled,
// it runs all three and the other two messages find nothing.
void StandIn::run_tasks() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs outside the lock, so a task may post more work. It has already left the queue, so a
        // task that pumps messages and re-enters this method is not run twice.
        task();
    }
}

void StandIn::add(WebView* view) { views_.push_back(view); }

void StandIn::remove(WebView* view) { std::erase(views_, view); }

// View ids start at 1, so the 0 of a connection that has not yet named its window finds no view.
WebView* StandIn::find(std::uint64_t id) const {
    const auto it = std::find_if(views_.begin(), views_.end(), [&](const WebView* v) { return v->id() == id; });
    return it == views_.end() ? nullptr : *it;
}

void StandIn::end_connection(ConnectionId connection) {
    // Set before the socket closes: lines that the reader had already queued are then dropped by
    // on_line instead of reaching the web view's next document.
    if (const auto it = connections_.find(connection); it != connections_.end()) it->second.ended = true;
    port_->close(connection);
}

// ----- connections

void StandIn::on_closed(ConnectionId connection) {
    const auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    // The view may have moved on to another document with another connection, and that one must
    // not be cut off by the end of the old one.
    if (WebView* view = find(it->second.view); view != nullptr && view->connection() == connection) view->disconnect();
    connections_.erase(it);
}

void StandIn::on_line(ConnectionId connection, std::string line) {
    // The entry is made by a connection's first line; one that closes without sending any has none
    // to remove.
    Connection& state = connections_[connection];
    if (state.ended) return;
    const auto request = support::json::Value::parse(line, nullptr, false);
    // Checked before the hello, so a test can ask for the list of web views on a connection that
    // is no page.
    if (request.is_object() && request.contains("stand_in")) {
        command(connection, request);
        return;
    }
    if (state.view == 0) {
        if (request.is_object() && request.contains("window") && request["window"].is_string()) {
            hello(connection, request["window"].get<std::string>());
        } else {
            send(connection,
                 support::json::Value{{"error", "the first line names the page's window: {\"window\": \"<label>\"}"}}
                     .dump());
        }
        return;
    }
    WebView* view = find(state.view);
    if (view != nullptr && view->connection() == connection) view->post_web_message(line);
}

void StandIn::hello(ConnectionId connection, const std::string& label) {
    WebView* page = nullptr;
    // The loop runs to the end, so of several open views with the same label the one added last is
    // taken.
    for (WebView* view : views_) {
        if (!view->closed() && view->page() && view->page()->label == label) page = view;
    }
    if (page == nullptr) {
        send(connection, support::json::Value{{"error", fmt::format("unknown window \"{}\"", label)}}.dump());
        return;
    }
    if (page->connection()) {
        send(connection,
             support::json::Value{
                 {"error", fmt::format("the page of window \"{}\" is open on another connection", label)}}
                 .dump());
        return;
    }
    connections_[connection].view = page->id();
    // Sent before connect, which sends the lines held back for the page. The test thus reads the
    // ready answer first.
    send(connection, support::json::Value{{"ready", {{"window", label}}}}.dump());
    page->connect(connection);
}

void StandIn::command(ConnectionId connection, const support::json::Value& request) {
    const std::string name = text_of(request, "stand_in");
    const auto answer = [&](support::json::Value value) {
        send(connection, support::json::Value{{"stand_in", name}, {"ok", std::move(value)}}.dump());
    };
    const auto refuse = [&](const std::string& why) {
        send(connection, support::json::Value{{"stand_in", name}, {"err", why}}.dump());
    };

    if (name == "web_views") {
        support::json::Value views = support::json::Value::array();
        for (const WebView* view : views_) views.push_back(view->describe());
        answer(std::move(views));
        return;
    }
    WebView* view = find(connections_[connection].view);
    if (view == nullptr || view->connection() != connection) {
        refuse("this connection is no page: say hello first");
        return;
    }
    if (name == "resources") {
        support::json::Value resources = support::json::Value::array();
        for (const Resource& resource : view->resources()) resources.push_back(describe(resource, true));
        answer(std::move(resources));
    } else if (name == "fetch") {
        answer(describe(view->fetch(text_of(request, "url")), true));
    } else if (name == "navigate") {
        // Answered once the program has decided: a navigation that goes ahead ends this page.
        view->navigate_from_page(text_of(request, "url"), [&](bool cancelled) { answer({{"cancelled", cancelled}}); });
    } else if (name == "new_window") {
        answer(view->request_new_window(text_of(request, "url")));
    } else if (name == "process_failed") {
        const std::string kind = text_of(request, "kind");
        const auto found = std::find_if(std::begin(process_kinds), std::end(process_kinds),
                                        [&](const auto& entry) { return entry.first == kind; });
        if (found == std::end(process_kinds)) {
            refuse(fmt::format("unknown process kind \"{}\"", kind));
            return;
        }
        // Answered before the failure is played, as a lost render or browser process ends the page
        // and closes this connection.
        answer(nullptr);
        if (found->second == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            // Every web view shares the browser process; each is held while the program hears of it.
            std::vector<ComPtr<WebView>> all(views_.begin(), views_.end());
            for (const auto& each : all) each->fail_process(found->second);
        } else {
            view->fail_process(found->second);
        }
    } else {
        refuse(fmt::format("unknown stand-in command \"{}\"", name));
    }
}

}  // namespace quorvane::stand_in::webview2
