#include "shell/headless/headless_commands.h"

#include <fmt/format.h>

#include "shell/page_script.h"
#include "shell/shortcut.h"

namespace quorvane::shell::headless {

namespace {

void shortcut_command(RuntimeHost& host, InvokeRequest& request) {
    const auto text = request.args.find("shortcut");
    if (text == request.args.end() || !text->is_string()) {
        request.responder.err(invalid_args_message(request.command, "shortcut", "expected a text such as \"ctrl+shift+3\""));
        return;
    }
    ShortcutState state = ShortcutState::pressed;
    if (const auto it = request.args.find("state"); it != request.args.end()) {
        if (it->is_string() && *it == "pressed") {
            state = ShortcutState::pressed;
        } else if (it->is_string() && *it == "released") {
            state = ShortcutState::released;
        } else {
            request.responder.err(invalid_args_message(request.command, "state", "expected \"pressed\" or \"released\""));
            return;
        }
    }
    auto shortcut = parse_shortcut(text->get_ref<const std::string&>());
    if (!shortcut) {
        request.responder.err(shortcut.error());
        return;
    }
    if (!host.shortcut_event(*shortcut, state)) {
        request.responder.err(fmt::format("shortcut {} is not registered", shortcut->to_string()));
        return;
    }
    request.responder.ok(nullptr);
}

void window_event_command(WindowRecords& windows, const WindowRecords::Report& report, InvokeRequest& request) {
    const auto label = request.args.find("window");
    const auto event = request.args.find("event");
    if (label == request.args.end() || !label->is_string()) {
        request.responder.err(invalid_args_message(request.command, "window", "expected a window label"));
        return;
    }
    if (event == request.args.end() || !event->is_string()) {
        request.responder.err(invalid_args_message(request.command, "event", "expected \"close_requested\", \"minimize\" or \"restore\""));
        return;
    }
    const WindowRecord* record = windows.find_open(label->get_ref<const std::string&>());
    if (record == nullptr) {
        request.responder.err(fmt::format("unknown window \"{}\"", label->get<std::string>()));
        return;
    }
    const WindowId id = record->id;
    const std::string& name = event->get_ref<const std::string&>();
    if (name == "close_requested") {
        report(id, CloseRequested{});
    } else if (name == "minimize") {
        (void)windows.apply(id, request::Minimize{});
    } else if (name == "restore") {
        (void)windows.apply(id, request::Unminimize{});
    } else {
        request.responder.err(invalid_args_message(request.command, "event", "expected \"close_requested\", \"minimize\" or \"restore\""));
        return;
    }
    request.responder.ok(nullptr);
}

}  // namespace

PageTransport page_transport() {
    // The host of the script (a test's script runner, a browser harness) offers the send and
    // hands each line of its connection to the script with page_receive_call().
    return {.send = "(text) => window.__QUORVANE_HEADLESS_PAGE__.send(text)", .connect = {}};
}

void HeadlessCommands::add_sim_command(std::string name, SimCommand handler) {
    std::lock_guard lock(sim_mutex_);
    sim_commands_[std::move(name)] = std::move(handler);
}

bool HeadlessCommands::handle(InvokeRequest& request, const Targets& targets) {
    const std::string& command = request.command;
    if (command.starts_with("sim|")) {
        sim_command(request);
        return true;
    }
    if (!command.starts_with("headless|")) return false;
    if (command == "headless|windows") {
        request.responder.ok(targets.windows.to_json());
    } else if (command == "headless|opened_urls") {
        request.responder.ok(targets.opened_urls());
    } else if (command == "headless|shortcut") {
        shortcut_command(targets.host, request);
    } else if (command == "headless|page_script") {
        request.responder.ok(page_script(request.window, page_transport()));
    } else if (command == "headless|window_event") {
        window_event_command(targets.windows, targets.report, request);
    } else {
        request.responder.err(fmt::format("unknown headless command {}", command));
    }
    return true;
}

void HeadlessCommands::sim_command(InvokeRequest& request) {
    const std::string name = request.command.substr(4);
    SimCommand handler;
    {
        std::lock_guard lock(sim_mutex_);
        if (const auto it = sim_commands_.find(name); it != sim_commands_.end()) handler = it->second;
    }
    if (!handler) {
        request.responder.err(fmt::format("simulated-desktop command {} is not registered", request.command));
        return;
    }
    auto result = handler(request.args);
    if (result) {
        request.responder.ok(std::move(*result));
    } else {
        request.responder.err(std::move(result.error()));
    }
}

}  // namespace quorvane::shell::headless
