/*
 * Keeps the event listeners of pages and of the program and hands emitted events to both. Whether
 * the program emits or a page asks through handle_command, an event takes the same path: emit
 * checks the name, collects the receivers under the mutex, then delivers with the mutex released.
 * A page listener is just an id filed under page and event name, while a program listener carries
 * a callback that runs on the emitting thread. Page entries stay until an unlisten command,
 * page_closed or window_closed removes them.
 */
#include "shell/detail/event_service.h"

#include <fmt/format.h>

#include <vector>

#include "shell/detail/page_bridge.h"

namespace quorvane::shell::detail {

namespace json = support::json;

Result<void> EventService::emit(std::optional<std::string_view> only_window, std::string_view event,
                                const json::Ordered& payload) {
    if (!is_valid_event_name(event)) {
        return fail(
            ErrorKind::invalid_argument,
            fmt::format("invalid event name \"{}\": use letters, digits, \"-\", \"/\", \":\" and \"_\"", event));
    }
    // The label lookup runs before mutex_ is taken, so the delivery hook does not run under this
    // lock. A label that no window carries gives an empty set: no page gets the event, yet program
    // listeners are still called.
    std::set<WindowId> targets;
    if (only_window) targets = delivery_.windows_labelled(*only_window);
    std::vector<PageRef> pages;
    std::vector<std::shared_ptr<EventCallback>> callbacks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [page, by_event] : page_listeners_) {
            if (only_window && !targets.contains(page.window)) continue;
            const auto it = by_event.find(std::string(event));
            // A page is added once however many of its listeners match: ids 4 and 9 on the same
            // event still give one line.
            if (it != by_event.end() && !it->second.empty()) pages.push_back(page);
        }
        for (const auto& [id, listener] : program_listeners_) {
            // Sharing the callback keeps it alive if it is unlistened between here and its turn
            // below; it is then still called for this event.
            if (listener.event == event) callbacks.push_back(listener.callback);
        }
    }
    if (!pages.empty()) {
        const std::string text = encode_event(event, payload);
        for (const auto& page : pages) delivery_.send(page, text);
    }
    // The mutex is not recursive, so callbacks run without it and may themselves call listen,
    // unlisten or emit.
    for (const auto& callback : callbacks) (*callback)(payload);
    return {};
}

Result<ListenerId> EventService::listen(std::string_view event, EventCallback callback) {
    if (!is_valid_event_name(event)) {
        return fail(ErrorKind::invalid_argument, fmt::format("invalid event name \"{}\"", event));
    }
    // Page and program listeners draw from one counter, so an id is not used in both maps.
    const ListenerId id = next_listener_++;
    std::lock_guard lock(mutex_);
    program_listeners_.emplace(
        id, ProgramListener{std::string(event), std::make_shared<EventCallback>(std::move(callback))});
    return id;
}

void EventService::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    program_listeners_.erase(id);
}

void EventService::page_closed(PageRef page) {
    std::lock_guard lock(mutex_);
    page_listeners_.erase(page);
}

void EventService::window_closed(WindowId window) {
    std::lock_guard lock(mutex_);
    std::erase_if(page_listeners_, [window](const auto& item) { return item.first.window == window; });
}

void EventService::handle_command(PageRef page, InvokeRequest& request) {
    // For "event|listen" the bar is at 5, so the name starts at 6. Without a bar, npos + 1 wraps
    // to 0 and the whole command is taken.
    const std::string_view name = std::string_view(request.command).substr(request.command.find('|') + 1);
    const auto& args = request.args;
    // Sends the error reply itself, so on nullopt the caller must return without answering again.
    auto event_arg = [&]() -> std::optional<std::string> {
        const auto it = args.find("event");
        if (it == args.end() || !it->is_string()) {
            request.responder.err(invalid_args_message(request.command, "event", "expected a text"));
            return std::nullopt;
        }
        if (!is_valid_event_name(it->get_ref<const std::string&>())) {
            request.responder.err(fmt::format("invalid event name \"{}\"", it->get_ref<const std::string&>()));
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    auto payload_arg = [&]() -> json::Ordered {
        const auto it = args.find("payload");
        return it == args.end() ? json::Ordered(nullptr) : json::Ordered(*it);
    };
    if (name == "listen") {
        const auto event = event_arg();
        if (!event) return;
        const ListenerId id = next_listener_++;
        {
            std::lock_guard lock(mutex_);
            // Stored before the reply gives the page its id, so an event emitted after that reply
            // finds the listener.
            page_listeners_[page][*event].insert(id);
        }
        request.responder.ok(id);
    } else if (name == "unlisten") {
        const auto event = event_arg();
        if (!event) return;
        const auto id = args.find("id");
        if (id == args.end() || !id->is_number_unsigned()) {
            request.responder.err(invalid_args_message(request.command, "id", "expected a listener id"));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // An unknown page, event or id changes nothing and is still answered with ok, so a
            // repeated unlisten succeeds.
            if (const auto it = page_listeners_.find(page); it != page_listeners_.end()) {
                if (const auto listeners = it->second.find(*event); listeners != it->second.end()) {
                    listeners->second.erase(id->get<ListenerId>());
                    if (listeners->second.empty()) it->second.erase(listeners);
                }
            }
        }
        request.responder.ok(nullptr);
    } else if (name == "emit" || name == "emit_to") {
        const auto event = event_arg();
        if (!event) return;
        std::optional<std::string> target;
        if (name == "emit_to") {
            const auto it = args.find("target");
            if (it != args.end() && it->is_string()) {
                target = it->get<std::string>();
            } else if (it != args.end() && it->is_object() && it->contains("label") && (*it)["label"].is_string()) {
                target = (*it)["label"].get<std::string>();
            } else {
                request.responder.err(invalid_args_message(request.command, "target", "expected a window label"));
                return;
            }
        }
        // Program callbacks have finished before the page gets its reply. The view passed here
        // points into `target`, which must outlive the call.
        auto sent = emit(target ? std::optional<std::string_view>(*target) : std::nullopt, *event, payload_arg());
        if (sent) {
            request.responder.ok(nullptr);
        } else {
            request.responder.err(sent.error().message);
        }
    } else {
        request.responder.err(fmt::format("shell command {} is not available", request.command));
    }
}

}  // namespace quorvane::shell::detail
