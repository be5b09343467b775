/*
 * Simulates a window system in memory: create adds a record, apply and close change it, and state
 * and to_json read it. Changes of focus, position and size are passed to report_ during the call
 * that makes them. Requests and state queries look a window up by id among the open records only,
 * so a closed window counts as gone although its record stays in windows_. Focus moves through
 * focus and unfocus, which keep at most one record focused and report only real changes.
 */
#include "shell/headless/headless_window_records.h"

#include <type_traits>
#include <variant>

namespace quorvane::shell::headless {

namespace json = support::json;

namespace {

// Added to the window id to form the handle, so id 2 gets 0x10002 and distinct ids get distinct
// handles.
constexpr NativeHandle first_native_handle = 0x10000;

}  // namespace

// An inner size of 800 x 600 with decorations gives 816 x 639: 8 + 8 across, 31 + 8 down. Without
// decorations, outer and inner size are equal.
LogicalSize WindowRecord::outer_size() const {
    if (!decorations) return size;
    return {size.width + decorated_frame.left + decorated_frame.right,
            size.height + decorated_frame.top + decorated_frame.bottom};
}

// A new count replaces what was left for the label instead of adding to it; zero or less ends the
// simulated failures.
void HeadlessWindowRecords::fail_next_creations(std::string label, int count) {
    if (count <= 0) {
        failing_creations_.erase(label);
    } else {
        failing_creations_[std::move(label)] = count;
    }
}

Result<NativeHandle> HeadlessWindowRecords::create(WindowId id, const WindowSettings& settings,
                                                   const std::string& url) {
    if (const auto failing = failing_creations_.find(settings.label); failing != failing_creations_.end()) {
        // Each failed attempt uses up one count. With a count of 2, the first attempt leaves 1,
        // the second erases the entry, and the third succeeds.
        if (--failing->second <= 0) failing_creations_.erase(failing);
        return fail(ErrorKind::os, "simulated failure: the window cannot be built");
    }
    WindowRecord record;
    record.id = id;
    record.native = first_native_handle + id;
    record.label = settings.label;
    record.url = url;
    record.title = settings.title;
    record.size = settings.inner_size;
    // An explicit position wins over centring; with neither, the record keeps its default
    // position.
    if (settings.position) {
        record.position = *settings.position;
    } else if (settings.center) {
        // Centred by the inner size, without the frame: 800 x 600 on a 1920 x 1080 screen lands at
        // (560, 240). A window larger than the screen gets negative coordinates.
        record.position = {(screen_.width - settings.inner_size.width) / 2.0,
                           (screen_.height - settings.inner_size.height) / 2.0};
    }
    record.visible = settings.visible;
    record.minimized = false;
    record.always_on_top = settings.always_on_top;
    record.skip_taskbar = settings.skip_taskbar;
    record.overlay = settings.overlay;
    record.transparent = settings.transparent;
    record.decorations = settings.decorations;
    record.resizable = settings.resizable;
    // Must come before focus, which looks the record up in windows_. Growing the vector may move
    // the records, so pointers and references to them must not be kept across a create.
    windows_.push_back(record);
    if (settings.visible && settings.focus && settings.focusable) focus(id);
    return record.native;
}

Result<void> HeadlessWindowRecords::apply(WindowId id, const WindowRequest& request) {
    WindowRecord* record = find(id);
    if (record == nullptr) return fail(ErrorKind::not_found, "the window is gone");
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, request::Show>) {
                record->visible = true;
            } else if constexpr (std::is_same_v<R, request::Hide>) {
                record->visible = false;
                // A hidden window gives up the focus, but Show does not give it back; that takes a
                // SetFocus.
                unfocus(*record);
            } else if constexpr (std::is_same_v<R, request::Minimize>) {
                // Only a real change is reported, so minimizing twice gives one event. The stored
                // size stays as it was, and the Resized event carries that unchanged size.
                if (!record->minimized) {
                    record->minimized = true;
                    unfocus(*record);
                    report_(id, Resized{record->size});
                }
            } else if constexpr (std::is_same_v<R, request::Unminimize>) {
                if (record->minimized) {
                    record->minimized = false;
                    report_(id, Resized{record->size});
                }
            } else if constexpr (std::is_same_v<R, request::SetFocus>) {
                focus(id);
            } else if constexpr (std::is_same_v<R, request::SetPosition>) {
                record->position = r.position;
                // Unlike minimizing, this reports on each request, even when the position is the
                // same as before; SetSize does likewise.
                report_(id, Moved{r.position});
            } else if constexpr (std::is_same_v<R, request::SetSize>) {
                record->size = r.inner_size;
                report_(id, Resized{r.inner_size});
            } else if constexpr (std::is_same_v<R, request::SetTitle>) {
                record->title = r.title;
            } else if constexpr (std::is_same_v<R, request::SetAlwaysOnTop>) {
                record->always_on_top = r.on;
            } else if constexpr (std::is_same_v<R, request::SetIgnoreCursorEvents>) {
                record->ignores_cursor_events = r.ignore;
            }
        },
        request);
    return {};
}

Result<WindowState> HeadlessWindowRecords::state(WindowId id) const {
    const WindowRecord* record = find(id);
    if (record == nullptr) return fail(ErrorKind::not_found, "the window is gone");
    if (record->state_unreadable) return fail(ErrorKind::os, "the window's state cannot be read");
    // The scale factor is fixed at 1, so logical and physical pixels are the same here.
    return WindowState{.visible = record->visible,
                       .minimized = record->minimized,
                       .focused = record->focused,
                       .position = record->position,
                       .inner_size = record->size,
                       .outer_size = record->outer_size(),
                       .scale_factor = 1.0,
                       .title = record->title,
                       .url = record->url};
}

bool HeadlessWindowRecords::set_state_unreadable(std::string_view label, bool unreadable) {
    WindowRecord* found = nullptr;
    for (WindowRecord& record : windows_) {
        // No break: if several open records share the label, the one created last is taken, as in
        // find_open.
        if (!record.closed && record.label == label) found = &record;
    }
    if (found == nullptr) return false;
    found->state_unreadable = unreadable;
    return true;
}

// Closing an unknown or already closed window does nothing, so the loss of focus is reported at
// most once.
void HeadlessWindowRecords::close(WindowId id) {
    WindowRecord* record = find(id);
    if (record == nullptr) return;
    // Done while the record still counts as open, so a report handler that asks for the window's
    // state at once still finds it.
    unfocus(*record);
    record->closed = true;
    record->visible = false;
}

const WindowRecord* HeadlessWindowRecords::find_open(std::string_view label) const {
    const WindowRecord* found = nullptr;
    for (const auto& r : windows_) {
        if (!r.closed && r.label == label) found = &r;
    }
    return found;
}

json::Ordered HeadlessWindowRecords::to_json() const {
    json::Ordered out = json::Ordered::array();
    for (const auto& r : windows_) {
        out.push_back({{"label", r.label},
                       {"url", r.url},
                       {"title", r.title},
                       {"x", r.position.x},
                       {"y", r.position.y},
                       {"width", r.size.width},
                       {"height", r.size.height},
                       {"outer_width", r.outer_size().width},
                       {"outer_height", r.outer_size().height},
                       {"visible", r.visible},
                       {"minimized", r.minimized},
                       {"focused", r.focused},
                       {"always_on_top", r.always_on_top},
                       {"skip_taskbar", r.skip_taskbar},
                       {"overlay", r.overlay},
                       {"transparent", r.transparent},
                       {"decorations", r.decorations},
                       {"resizable", r.resizable},
                       {"ignores_cursor_events", r.ignores_cursor_events},
                       {"native_handle", r.native},
                       {"closed", r.closed}});
    }
    return out;
}

WindowRecord* HeadlessWindowRecords::find(WindowId id) {
    for (auto& record : windows_) {
        if (record.id == id && !record.closed) return &record;
    }
    return nullptr;
}

const WindowRecord* HeadlessWindowRecords::find(WindowId id) const {
    // Casting const away is sound because the other overload only searches and changes nothing.
    return const_cast<HeadlessWindowRecords*>(this)->find(id);
}

void HeadlessWindowRecords::unfocus(WindowRecord& record) {
    if (!record.focused) return;
    record.focused = false;
    report_(record.id, Focused{false});
}

// The other windows lose the focus first, so Focused{false} for the old window is reported before
// Focused{true} for the new one. Focusing the window that already has it reports nothing. Neither
// visibility nor the minimized state is checked.
void HeadlessWindowRecords::focus(WindowId id) {
    for (auto& other : windows_) {
        if (other.id != id && !other.closed) unfocus(other);
    }
    if (WindowRecord* record = find(id); record != nullptr && !record->focused) {
        record->focused = true;
        report_(id, Focused{true});
    }
}

}  // namespace quorvane::shell::headless
