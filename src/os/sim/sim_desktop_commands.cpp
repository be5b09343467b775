/*
 * Turns JSON from the commands or a desktop description into changes and queries of a SimDesktop.
 * Small typed readers fetch one member each and answer the value, a fallback or a message that
 * names the place; the parse functions combine them into monitors, windows and input events;
 * apply_desktop_description() and the command handlers pass the results on. Errors travel up as
 * text, mostly through QV_TRY, which returns from the enclosing function at the first one. Input
 * is read and checked in full before the desktop is touched, so a rejected command changes
 * nothing.
 */
#include "os/sim/sim_desktop_commands.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "support/text.h"

namespace quorvane::os::sim {

namespace {

using Json = support::json::Value;
template <class T>
using Read = std::expected<T, std::string>;

// The desktop-wide calls that can be made to fail.
const std::initializer_list<std::string_view> desktop_calls = {"monitors", "windows",      "active_paths",
                                                               "z_order",  "set_affinity", "get_affinity"};

// problem("monitors[1].width", "missing") gives "`monitors[1].width`: missing".
std::string problem(std::string_view where, std::string_view what) { return fmt::format("`{}`: {}", where, what); }

// Answers null for a missing key and for a value that is no object at all. A key whose value is
// JSON null is present, so the readers reject it for its type and do not fall back. The pointer
// leads into `object` and must not outlive it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Reads an integer that fits T. Passing std::nullopt as the fallback makes the member required.
// The value is compared in 64 bits before the cast, so nothing is silently cut down to T.
template <class T>
Read<T> integer(const Json& object, const char* key, std::string_view where, std::optional<T> fallback) {
    const Json* value = member(object, key);
    if (value == nullptr) {
        if (fallback) return *fallback;
        return std::unexpected(problem(fmt::format("{}.{}", where, key), "missing"));
    }
    if (!value->is_number_integer())
        return std::unexpected(problem(fmt::format("{}.{}", where, key), "expected an integer"));
    // Non-negative values from parsed JSON take this branch. For T = int32, 2147483648 exceeds the
    // maximum 2147483647 and is out of range. Read as int64 instead, a value above 2^63 - 1 would
    // not fit and could be misjudged.
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(problem(fmt::format("{}.{}", where, key), "out of range"));
        return static_cast<T>(v);
    }
    const auto v = value->get<std::int64_t>();
    // For T = uint32, -1 lies below the minimum 0 and is refused. The `v > 0` test keeps negative
    // values out of the unsigned comparison, where -1 would become 2^64 - 1 and fail even for a
    // signed T.
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return std::unexpected(problem(fmt::format("{}.{}", where, key), "out of range"));
    return static_cast<T>(v);
}

// Takes only JSON true and false; 0 and 1 are errors.
Read<bool> boolean(const Json& object, const char* key, std::string_view where, bool fallback) {
    const Json* value = member(object, key);
    if (value == nullptr) return fallback;
    if (!value->is_boolean())
        return std::unexpected(problem(fmt::format("{}.{}", where, key), "expected true or false"));
    return value->get<bool>();
}

Read<std::string> text(const Json& object, const char* key, std::string_view where, std::string fallback) {
    const Json* value = member(object, key);
    if (value == nullptr) return fallback;
    if (!value->is_string()) return std::unexpected(problem(fmt::format("{}.{}", where, key), "expected a text"));
    return value->get<std::string>();
}

// A text, or an array of UTF-16 units (so that a test can give a name that is not valid UTF-16).
Read<std::u16string> units(const Json& object, const char* key, std::string_view where, std::u16string fallback,
                           std::size_t max_units) {
    const Json* value = member(object, key);
    std::u16string out;
    if (value == nullptr) {
        out = std::move(fallback);
    } else if (value->is_string()) {
        out = support::text::utf8_to_utf16(value->get<std::string>());
    } else if (value->is_array()) {
        // Units are taken as given with no pairing check, so [55296], a lone high surrogate, makes
        // a one-unit name that is not valid UTF-16. 0 is refused because names hold no NULs.
        for (const auto& unit : *value) {
            if (!unit.is_number_unsigned() || unit.get<std::uint64_t>() > 0xFFFF || unit.get<std::uint64_t>() == 0)
                return std::unexpected(problem(fmt::format("{}.{}", where, key), "expected UTF-16 units 1 to 65535"));
            out.push_back(static_cast<char16_t>(unit.get<std::uint64_t>()));
        }
    } else {
        return std::unexpected(
            problem(fmt::format("{}.{}", where, key), "expected a text or an array of UTF-16 units"));
    }
    if (out.size() > max_units)
        return std::unexpected(
            problem(fmt::format("{}.{}", where, key), fmt::format("longer than {} units", max_units - 1)));
    return out;
}

Read<std::set<std::string>> call_set(const Json& object, const char* key, std::string_view where,
                                     std::initializer_list<std::string_view> known) {
    // A missing member means no failing calls. Names are checked against `known` so that a
    // misspelt one is reported, with the full list, and not accepted as a failure that never
    // happens. Repeats collapse in the set.
    std::set<std::string> out;
    const Json* value = member(object, key);
    if (value == nullptr) return out;
    if (!value->is_array()) return std::unexpected(problem(fmt::format("{}.{}", where, key), "expected an array"));
    for (const auto& call : *value) {
        if (!call.is_string() || std::find(known.begin(), known.end(), call.get<std::string>()) == known.end()) {
            std::string names;
            for (auto name : known) names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", name);
            return std::unexpected(
                problem(fmt::format("{}.{}", where, key), fmt::format("each entry one of {}", names)));
        }
        out.insert(call.get<std::string>());
    }
    return out;
}

// QV_TRY(x, expr) declares x_read and x in the current scope and returns from the enclosing
// function when expr failed. It expands to several statements, so it needs a braced block, and
// each name can be used once per scope. A comma in expr must stand inside parentheses, or the
// preprocessor takes it as the start of a further argument.
#define QV_TRY(var, expr)                                        \
    auto var##_read = (expr);                                    \
    if (!var##_read) return std::unexpected(var##_read.error()); \
    auto var = std::move(*var##_read)

// Every member is optional. For monitors[1] with none given the result is handle 0x10002, 1920 x
// 1080 at (0, 0), device name \\.\DISPLAY2 and friendly name Sim Display 2. `primary` defaults to
// false, so a description must mark its primary monitor itself.
Read<SimMonitor> parse_monitor(const Json& object, std::size_t index) {
    const std::string where = fmt::format("monitors[{}]", index);
    if (!object.is_object()) return std::unexpected(problem(where, "expected an object"));
    SimMonitor m;
    QV_TRY(handle, integer<std::uint64_t>(object, "handle", where, 0x10001 + index));
    QV_TRY(x, integer<std::int32_t>(object, "x", where, 0));
    QV_TRY(y, integer<std::int32_t>(object, "y", where, 0));
    QV_TRY(width, integer<std::uint32_t>(object, "width", where, 1920u));
    QV_TRY(height, integer<std::uint32_t>(object, "height", where, 1080u));
    QV_TRY(dpi, integer<std::uint32_t>(object, "dpi", where, 96u));
    QV_TRY(primary, boolean(object, "primary", where, false));
    QV_TRY(path, boolean(object, "path", where, true));
    QV_TRY(device, units(object, "device_name", where,
                         support::text::utf8_to_utf16(fmt::format("\\\\.\\DISPLAY{}", index + 1)), 32));
    QV_TRY(friendly, units(object, "friendly_name", where,
                           support::text::utf8_to_utf16(fmt::format("Sim Display {}", index + 1)), 64));
    QV_TRY(failing, call_set(object, "fail", where,
                             {"x", "y", "width", "height", "scale", "name", "monitor_information", "dpi", "source_name",
                              "target_name", "capture"}));
    if (width == 0 || height == 0 || width > SimDesktop::max_monitor_side || height > SimDesktop::max_monitor_side)
        return std::unexpected(
            problem(where, fmt::format("width and height must be 1 to {}", SimDesktop::max_monitor_side)));
    // Widened to 64 bits: in 32-bit unsigned arithmetic x = -1920 with width 100 would come out as
    // 4294965476 and be refused. x = 2147483000 with width 1000 ends at 2147484000, above
    // 2147483647, and is rightly refused.
    if (std::int64_t{x} + width > std::numeric_limits<std::int32_t>::max() ||
        std::int64_t{y} + height > std::numeric_limits<std::int32_t>::max())
        return std::unexpected(problem(where, "reaches beyond the virtual screen"));
    m.handle = handle;
    m.x = x;
    m.y = y;
    m.width = width;
    m.height = height;
    m.dpi = dpi;
    m.primary = primary;
    m.has_path = path;
    m.device_name = std::move(device);
    m.friendly_name = std::move(friendly);
    m.failing = std::move(failing);
    return m;
}

Read<SimWindow> parse_window(const Json& object, std::size_t index) {
    const std::string where = fmt::format("windows[{}]", index);
    if (!object.is_object()) return std::unexpected(problem(where, "expected an object"));
    SimWindow w;
    // Unlike a monitor, a window must bring its own handle; the other members have defaults.
    QV_TRY(handle, integer<std::uint64_t>(object, "handle", where, std::nullopt));
    QV_TRY(title, text(object, "title", where, ""));
    QV_TRY(app_name, text(object, "app_name", where, ""));
    QV_TRY(pid, integer<std::uint32_t>(object, "pid", where, 1000u));
    QV_TRY(x, integer<std::int32_t>(object, "x", where, 0));
    QV_TRY(y, integer<std::int32_t>(object, "y", where, 0));
    QV_TRY(width, integer<std::uint32_t>(object, "width", where, 800u));
    QV_TRY(height, integer<std::uint32_t>(object, "height", where, 600u));
    QV_TRY(minimized, boolean(object, "minimized", where, false));
    QV_TRY(visible, boolean(object, "visible", where, true));
    QV_TRY(failing, call_set(object, "fail", where, {"frame", "title", "app_name"}));
    // The same limit for the right and bottom edges as for monitors, but no bounds on the size
    // itself: a window of width 0 or wider than max_monitor_side is accepted.
    if (std::int64_t{x} + width > std::numeric_limits<std::int32_t>::max() ||
        std::int64_t{y} + height > std::numeric_limits<std::int32_t>::max())
        return std::unexpected(problem(where, "reaches beyond the virtual screen"));
    w.handle = handle;
    w.title = std::move(title);
    w.app_name = std::move(app_name);
    w.process_id = pid;
    w.x = x;
    w.y = y;
    w.width = width;
    w.height = height;
    w.minimized = minimized;
    w.visible = visible;
    w.failing = std::move(failing);
    return w;
}

Read<MouseButton> button(const Json& object, std::string_view where) {
    QV_TRY(name, text(object, "button", where, "left"));
    if (name == "left") return MouseButton::left;
    if (name == "right") return MouseButton::right;
    if (name == "middle") return MouseButton::middle;
    if (name == "other") return MouseButton::other;
    return std::unexpected(
        problem(fmt::format("{}.button", where), "expected \"left\", \"right\", \"middle\" or \"other\""));
}

Read<double> number(const Json& object, const char* key, std::string_view where, std::optional<double> fallback) {
    const Json* value = member(object, key);
    if (value == nullptr) {
        if (fallback) return *fallback;
        return std::unexpected(problem(fmt::format("{}.{}", where, key), "missing"));
    }
    if (!value->is_number()) return std::unexpected(problem(fmt::format("{}.{}", where, key), "expected a number"));
    return value->get<double>();
}

Read<InputEvent> parse_event(const Json& object, std::size_t index) {
    const std::string where = fmt::format("events[{}]", index);
    if (!object.is_object()) return std::unexpected(problem(where, "expected an object"));
    // A missing `type` becomes an empty text, matches no branch and ends in the error below.
    QV_TRY(type, text(object, "type", where, ""));
    InputEvent event;
    if (type == "move") {
        QV_TRY(x, number(object, "x", where, std::nullopt));
        QV_TRY(y, number(object, "y", where, std::nullopt));
        event.kind = MouseMove{x, y};
    } else if (type == "press") {
        QV_TRY(b, button(object, where));
        event.kind = ButtonPress{b};
    } else if (type == "release") {
        QV_TRY(b, button(object, where));
        event.kind = ButtonRelease{b};
    } else if (type == "wheel") {
        // The two defaults are independent: {"type": "wheel", "delta_x": 40} still yields a
        // delta_y of -120.
        QV_TRY(dx, number(object, "delta_x", where, 0.0));
        QV_TRY(dy, number(object, "delta_y", where, -120.0));
        event.kind = Wheel{dx, dy};
    } else if (type == "key_press" || type == "key_release") {
        QV_TRY(key, text(object, "key", where, "KeyA"));
        if (type == "key_press") {
            event.kind = KeyPress{};
        } else {
            event.kind = KeyRelease{};
        }
        // The key's name travels on the event, beside `kind`; the other event types leave it
        // untouched.
        event.key_name = std::move(key);
    } else {
        return std::unexpected(
            problem(fmt::format("{}.type", where),
                    "expected \"move\", \"press\", \"release\", \"wheel\", \"key_press\" or \"key_release\""));
    }
    return event;
}

// Applies `parse` to each element in order and stops at the first error. The index is passed along
// so that messages and default names can carry it, as in windows[2].
template <class T, class Parse>
Read<std::vector<T>> list(const Json& value, std::string_view where, Parse parse) {
    if (!value.is_array()) return std::unexpected(problem(where, "expected an array"));
    std::vector<T> out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        QV_TRY(item, parse(value[i], i));
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

// Each part is held in an optional: an absent key leaves that part of the desktop as it is, while
// an empty array replaces it with nothing, so {"windows": []} removes all windows. Keys it does
// not know are ignored.
std::expected<void, std::string> apply_desktop_description(SimDesktop& desktop, const Json& description) {
    if (!description.is_object()) return std::unexpected(std::string("a desktop description is an object"));
    // Everything is read before anything changes.
    std::optional<std::vector<SimMonitor>> monitors;
    std::optional<std::vector<SimWindow>> windows;
    std::optional<std::vector<WindowHandle>> z_order;
    std::optional<std::set<std::string>> failing;
    std::optional<SimHookErrors> hooks;
    if (const Json* value = member(description, "monitors")) {
        QV_TRY(parsed, list<SimMonitor>(*value, "monitors", parse_monitor));
        // Lookups by handle stop at the first match, so a second monitor with the same handle
        // could never be found. Default handles take part: monitors[0] with handle 65538 clashes
        // with a monitors[1] that names none, as 0x10001 + 1 is 65538.
        std::set<MonitorHandle> handles;
        for (const auto& m : parsed)
            if (!handles.insert(m.handle).second)
                return std::unexpected(problem("monitors", "two monitors share a handle"));
        monitors = std::move(parsed);
    }
    if (const Json* value = member(description, "windows")) {
        QV_TRY(parsed, list<SimWindow>(*value, "windows", parse_window));
        std::set<WindowHandle> handles;
        for (const auto& w : parsed)
            if (!handles.insert(w.handle).second)
                return std::unexpected(problem("windows", "two windows share a handle"));
        windows = std::move(parsed);
    }
    if (const Json* value = member(description, "z_order")) {
        if (!value->is_array()) return std::unexpected(problem("z_order", "expected an array of window handles"));
        std::vector<WindowHandle> handles;
        for (const Json& handle : *value) {
            if (!handle.is_number_unsigned())
                return std::unexpected(problem("z_order", "expected an array of window handles"));
            handles.push_back(handle.get<WindowHandle>());
        }
        z_order = std::move(handles);
    }
    // An empty array counts as given and ends all desktop-wide failures and countdowns. The
    // description itself is the object read, so a message names `desktop.fail`.
    if (member(description, "fail") != nullptr) {
        QV_TRY(parsed, call_set(description, "fail", "desktop", desktop_calls));
        failing = std::move(parsed);
    }
    if (const Json* value = member(description, "hook_errors")) {
        if (!value->is_object()) return std::unexpected(problem("hook_errors", "expected an object"));
        // Starts blank, and set_hook_errors() replaces the whole struct: {"keyboard": 5} also
        // clears an earlier mouse error.
        SimHookErrors errors;
        if (member(*value, "keyboard") != nullptr) {
            QV_TRY(code, integer<std::uint32_t>(*value, "keyboard", "hook_errors", std::nullopt));
            errors.keyboard = code;
        }
        if (member(*value, "mouse") != nullptr) {
            QV_TRY(code, integer<std::uint32_t>(*value, "mouse", "hook_errors", std::nullopt));
            errors.mouse = code;
        }
        hooks = errors;
    }
    // No check is left to fail from here on. Windows go before z_order because set_windows()
    // resets the listing; the other way round, a description with both would lose its z_order.
    if (monitors) desktop.set_monitors(std::move(*monitors));
    if (windows) desktop.set_windows(std::move(*windows));
    if (z_order) desktop.set_z_order(std::move(*z_order));
    if (failing) desktop.set_failing(std::move(*failing));
    if (hooks) desktop.set_hook_errors(*hooks);
    return {};
}

// Each handler captures the shared_ptr and so keeps the desktop alive. Commands with nothing to
// report answer JSON null.
std::vector<Command> desktop_commands(std::shared_ptr<SimDesktop> desktop) {
    std::vector<Command> commands;
    commands.push_back({"desktop", [desktop](const Json& args) -> Read<Json> {
                            // Refused before anything is applied, whatever the value: even
                            // `hook_errors` set to null counts as present.
                            if (member(args, "hook_errors") != nullptr)
                                return std::unexpected(
                                    std::string("hook failures are set only at start (QUORVANE_SIM_DESKTOP)"));
                            if (auto applied = apply_desktop_description(*desktop, args); !applied)
                                return std::unexpected(applied.error());
                            return Json(nullptr);
                        }});
    commands.push_back({"move_window", [desktop](const Json& args) -> Read<Json> {
                            // All five members are required, as std::nullopt is passed for each,
                            // so a move cannot leave part of the frame unchanged.
                            QV_TRY(handle, integer<std::uint64_t>(args, "handle", "args", std::nullopt));
                            QV_TRY(x, integer<std::int32_t>(args, "x", "args", std::nullopt));
                            QV_TRY(y, integer<std::int32_t>(args, "y", "args", std::nullopt));
                            QV_TRY(width, integer<std::uint32_t>(args, "width", "args", std::nullopt));
                            QV_TRY(height, integer<std::uint32_t>(args, "height", "args", std::nullopt));
                            if (std::int64_t{x} + width > std::numeric_limits<std::int32_t>::max() ||
                                std::int64_t{y} + height > std::numeric_limits<std::int32_t>::max())
                                return std::unexpected(problem("args", "reaches beyond the virtual screen"));
                            if (!desktop->move_window(handle, x, y, width, height))
                                return std::unexpected(fmt::format("no simulated window has the handle {}", handle));
                            return Json(nullptr);
                        }});
    commands.push_back({"input", [desktop](const Json& args) -> Read<Json> {
                            const Json* events = member(args, "events");
                            if (events == nullptr) return std::unexpected(problem("events", "missing"));
                            // One bad event rejects the list before any event is fed.
                            QV_TRY(parsed, list<InputEvent>(*events, "events", parse_event));
                            // Blocks for up to feed_input()'s default of five seconds. Handlers
                            // run on the main thread, so the hooks must be served by another
                            // thread for the events to be handled in time.
                            return Json(desktop->feed_input(parsed));
                        }});
    commands.push_back({"desktop_fail_later", [desktop](const Json& args) -> Read<Json> {
                            // One of the calls of the desktop's "fail".
                            const Json* call = member(args, "call");
                            if (call == nullptr || !call->is_string() ||
                                std::find(desktop_calls.begin(), desktop_calls.end(), call->get<std::string>()) ==
                                    desktop_calls.end())
                                return std::unexpected(problem("args.call", "expected one of the desktop's calls"));
                            // Without `after` the very next call fails.
                            QV_TRY(after, integer<std::uint32_t>(args, "after", "args", std::uint32_t{0}));
                            desktop->fail_later(call->get<std::string>(), after);
                            return Json(nullptr);
                        }});
    commands.push_back({"affinity", [desktop](const Json& args) -> Read<Json> {
                            QV_TRY(handle, integer<std::uint64_t>(args, "handle", "args", std::nullopt));
                            const auto affinity = desktop->affinity_of(handle);
                            // Null means that no affinity was recorded for the handle, which
                            // differs from a recorded 0.
                            return affinity ? Json(*affinity) : Json(nullptr);
                        }});
    commands.push_back({"interior", [desktop](const Json& args) -> Read<Json> {
                            QV_TRY(handle, integer<std::uint64_t>(args, "handle", "args", std::nullopt));
                            const auto inset = desktop->interior_of(handle);
                            return inset ? Json(*inset) : Json(nullptr);
                        }});
    return commands;
}

#undef QV_TRY

}  // namespace quorvane::os::sim
