// The shared part of the shell behind AppHandle, Window and App: windows by label, the routing of
// page calls (permission check, shell-service commands; messages in page_bridge.h), managed state
// and the services; events live in the event service. Internal to src/shell.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "shell/backend.h"
#include "shell/context.h"
#include "shell/detail/event_service.h"
#include "shell/handlers.h"
#include "shell/service.h"
#include "shell/window_id.h"
#include "support/json.h"

namespace quorvane::shell {
class AppHandle;
class Window;
}  // namespace quorvane::shell

namespace quorvane::shell::detail {

struct Handlers {
    SetupHook setup;
    WindowEventHandler window_event;
    InvokeHandler invoke;
};

class AppCore final : public BackendHost, public std::enable_shared_from_this<AppCore> {
  public:
    AppCore(Context context, std::unique_ptr<Backend> backend, Handlers handlers,
            std::vector<std::unique_ptr<Service>> services, StartInfo start);
    ~AppCore() override;

    [[nodiscard]] const Context& context() const { return context_; }
    [[nodiscard]] Backend& backend() { return *backend_; }

    // Build: the services in order, then the backend. end_process when a service ended the start.
    Result<InitOutcome> initialise();
    // The loop on the calling thread; returns the exit code.
    int run();

    // Managed state.
    bool manage(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> find_state(std::type_index type);

    // Events. `only_window` limits page delivery to the pages of that window.
    Result<void> emit(std::optional<std::string_view> only_window, std::string_view event,
                      const support::json::Ordered& payload);
    Result<ListenerId> listen(std::string_view event, EventCallback callback);
    void unlisten(ListenerId id);

    // Windows.
    std::optional<Window> window_by_label(std::string_view label);
    std::vector<Window> all_windows();
    Result<Window> create_window(WindowSettings settings);
    Result<void> request(WindowId id, WindowRequest request);
    Result<void> request_close(WindowId id);
    Result<WindowState> query(WindowId id);
    Result<NativeHandle> native_handle(WindowId id);

    void run_on_main(std::function<void()> task);
    void exit(int code);
    void restart();

    // A second start handed over (main thread): every service's hook in order, then `then`.
    void second_start(const std::vector<std::string>& args, const std::string& cwd);

    // BackendHost.
    void page_message(PageRef page, PageOrigin origin, std::string_view text) override;
    void page_closed(PageRef page) override;
    void window_event(WindowId window, const WindowEvent& event) override;
    bool shortcut_event(const Shortcut& shortcut, ShortcutState state) override;
    AppHandle app() override;

  private:
    struct WindowEntry {
        std::string label;
        NativeHandle native = 0;
    };
    struct PendingMessage {
        PageRef page;
        PageOrigin origin;
        std::string text;
    };
    enum class LoopState { not_started, running, ended };

    // Posts `task` (any thread); false when the loop has ended.
    bool post(std::function<void()> task);
    template <class T>
    Result<T> on_main_and_wait(std::function<Result<T>()> task);

    void dispatch(PageRef page, PageOrigin origin, std::string_view text);
    void shell_command(PageRef page, PageOrigin origin, InvokeRequest& request);
    void close_now(WindowId id);
    void destroy(WindowId id);
    void shutdown_services();
    Responder make_responder(PageRef page, std::uint64_t id, const std::string& command);
    void send_error_line(PageRef page, std::string_view message);
    std::optional<std::string> label_of(WindowId id);

    Context context_;
    std::unique_ptr<Backend> backend_;
    Handlers handlers_;
    std::vector<std::unique_ptr<Service>> services_;
    StartInfo start_;

    std::atomic<LoopState> loop_state_{LoopState::not_started};
    bool setup_done_ = false;              // main thread
    std::vector<PendingMessage> pending_;  // main thread
    bool services_shut_down_ = false;
    std::mutex shutdown_mutex_;

    std::mutex state_mutex_;
    std::map<std::type_index, std::shared_ptr<void>> state_;

    std::mutex windows_mutex_;
    std::map<WindowId, WindowEntry> windows_;
    WindowId next_window_id_ = 1;  // main thread

    EventService events_;
};

}  // namespace quorvane::shell::detail
