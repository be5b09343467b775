/*
 * Implements the test commands as free functions that check their JSON arguments, act on the
 * window records or the host, and return a value or an error text. make_headless_commands() wraps
 * them in lambdas that share one HeadlessTargets and registers them with a HeadlessCommandService,
 * which sends the answers.
 */
#include "shell/headless/headless_commands.h"

#include <fmt/format.h>

#include "shell/page_script.h"
#include "shell/shortcut.h"

namespace quorvane::shell::headless {

namespace {

using Answer = std::expected<support::json::Ordered, std::string>;

// Checks all arguments before the host hears of the shortcut, so a malformed request has no
// effect. Without "state" the shortcut counts as pressed.
Answer shortcut_command(BackendHost& host, const InvokeRequest& request) {
    const auto text = request.args.find("shortcut");
    if (text == request.args.end() || !text->is_string()) {
        return std::unexpected(
            invalid_args_message(request.command, "shortcut", "expected a text such as \"ctrl+shift+3\""));
    }
    ShortcutState state = ShortcutState::pressed;
    if (const auto it = request.args.find("state"); it != request.args.end()) {
        if (it->is_string() && *it == "pressed") {
            state = ShortcutState::pressed;
        } else if (it->is_string() && *it == "released") {
            state = ShortcutState::released;
        } else {
            return std::unexpected(
                invalid_args_message(request.command, "state", "expected \"pressed\" or \"released\""));
        }
    }
    auto shortcut = parse_shortcut(text->get_ref<const std::string&>());
    if (!shortcut) return std::unexpected(shortcut.error());
    // The host answers false when nothing is registered for this shortcut, which the caller gets
    // as an error.
    if (!host.shortcut_event(*shortcut, state)) {
        return std::unexpected(fmt::format("shortcut {} is not registered", shortcut->to_string()));
    }
    // Success without a value: the page receives JSON null.
    return nullptr;
}

// Only "close_requested" is reported directly; "minimize" and "restore" go through the records
// like a request from the application, so the record changes too.
Answer window_event_command(HeadlessWindowRecords& windows, const HeadlessWindowRecords::Report& report,
                            const InvokeRequest& request) {
    const auto label = request.args.find("window");
    const auto event = request.args.find("event");
    if (label == request.args.end() || !label->is_string()) {
        return std::unexpected(invalid_args_message(request.command, "window", "expected a window label"));
    }
    if (event == request.args.end() || !event->is_string()) {
        return std::unexpected(invalid_args_message(request.command, "event",
                                                    "expected \"close_requested\", \"minimize\" or \"restore\""));
    }
    // The window is looked up before the event's name is checked, so a request wrong in both gets
    // the unknown-window error.
    const WindowRecord* record = windows.find_open(label->get_ref<const std::string&>());
    if (record == nullptr) return std::unexpected(fmt::format("unknown window \"{}\"", label->get<std::string>()));
    // Copied, so that nothing below depends on the record's address while the records are being
    // changed.
    const WindowId id = record->id;
    const std::string& name = event->get_ref<const std::string&>();
    if (name == "close_requested") {
        report(id, CloseRequested{});
    } else if (name == "minimize") {
        (void)windows.apply(id, request::Minimize{});
    } else if (name == "restore") {
        (void)windows.apply(id, request::Unminimize{});
    } else {
        return std::unexpected(invalid_args_message(request.command, "event",
                                                    "expected \"close_requested\", \"minimize\" or \"restore\""));
    }
    return nullptr;
}

// Arranges for the next `count` creations of a window with this label to fail. The window need not
// exist, so no lookup is made.
Answer fail_window_command(HeadlessWindowRecords& windows, const InvokeRequest& request) {
    const auto label = request.args.find("window");
    if (label == request.args.end() || !label->is_string()) {
        return std::unexpected(invalid_args_message(request.command, "window", "expected a window label"));
    }
    int count = 1;
    if (const auto it = request.args.find("count"); it != request.args.end()) {
        // The type is tested first, then the range on 64 bits, so that the conversion to int below
        // cannot cut the number short: 4294967297 is refused instead of becoming 1. Zero is
        // allowed.
        if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 1'000'000) {
            return std::unexpected(invalid_args_message(request.command, "count", "expected a whole number"));
        }
        count = it->get<int>();
    }
    windows.fail_next_creations(label->get<std::string>(), count);
    return nullptr;
}

}  // namespace

PageTransport page_transport() {
    // The host of the script (a test's script runner, a browser harness) offers the send and
    // hands each line of its connection to the script with page_receive_call().
    return {.send = "(text) => window.__QUORVANE_HEADLESS_PAGE__.send(text)", .connect = {}};
}

std::unique_ptr<HeadlessCommandService> make_headless_commands(HeadlessTargets targets) {
    auto service = std::make_unique<HeadlessCommandService>("headless", "headless");
    // The lambdas hold the targets jointly, so these live as long as the service does. The window
    // records inside are only a reference and must outlive the service.
    auto shared = std::make_shared<HeadlessTargets>(std::move(targets));
    // The return type is spelled out because the lambda returns a plain value, which has to be
    // converted to an Answer.
    service->add("windows", [shared](const InvokeRequest&) -> Answer { return shared->windows.to_json(); });
    service->add("opened_urls", [shared](const InvokeRequest&) -> Answer { return shared->opened_urls(); });
    // host() is called when a command runs, not here, so the host need not exist yet at
    // registration.
    service->add("shortcut",
                 [shared](const InvokeRequest& request) { return shortcut_command(shared->host(), request); });
    service->add("window_event", [shared](const InvokeRequest& request) {
        return window_event_command(shared->windows, shared->report, request);
    });
    service->add("fail_window",
                 [shared](const InvokeRequest& request) { return fail_window_command(shared->windows, request); });
    // Needs none of the targets: the script depends only on the requesting window and the
    // transport.
    service->add("page_script",
                 [](const InvokeRequest& request) -> Answer { return page_script(request.window, page_transport()); });
    return service;
}

}  // namespace quorvane::shell::headless
