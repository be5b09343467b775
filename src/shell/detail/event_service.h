// The shell's events: listeners of pages (by page and event name) and of the program, delivery
// of an emitted event, and the page commands "event|listen", "event|unlisten", "event|emit" and
// "event|emit_to". Internal to src/shell; any thread unless noted.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shell/backend.h"
#include "shell/error.h"
#include "shell/events.h"
#include "shell/invoke.h"

namespace quorvane::shell::detail {

class EventService {
  public:
    // What delivery needs of the application: the windows that carry a label, and a line to a page.
    struct Delivery {
        std::function<std::set<WindowId>(std::string_view label)> windows_labelled;
        std::function<void(PageRef page, const std::string& line)> send;
    };
    explicit EventService(Delivery delivery) : delivery_(std::move(delivery)) {}

    // `only_window` limits page delivery to the pages of that window; program listeners always hear it.
    Result<void> emit(std::optional<std::string_view> only_window, std::string_view event,
                      const support::json::Ordered& payload);
    Result<ListenerId> listen(std::string_view event, EventCallback callback);
    void unlisten(ListenerId id);

    // The page is gone, or every page of the window: their listeners with them.
    void page_closed(PageRef page);
    void window_closed(WindowId window);
    // A permitted "event|<command>" of a page (main thread).
    void handle_command(PageRef page, InvokeRequest& request);

  private:
    struct ProgramListener {
        std::string event;
        std::shared_ptr<EventCallback> callback;
    };

    Delivery delivery_;
    std::mutex mutex_;
    std::map<PageRef, std::map<std::string, std::set<ListenerId>>> page_listeners_;
    std::map<ListenerId, ProgramListener> program_listeners_;
    std::atomic<ListenerId> next_listener_{1};
};

}  // namespace quorvane::shell::detail
