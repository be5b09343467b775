/*
 * Reads monitors and windows of the X desktop over one X11Connection: RandR and EDID give sizes,
 * names and scale, while window properties give process, title and state. read_monitors,
 * monitor_scale_factor and window_at take the connection's lock, and the methods ending in _locked
 * expect it held, since the mutex is not recursive. Windows can vanish between two requests, so
 * take_error is called after groups of them to keep a leftover error from being blamed on a later
 * call. The capture affinities are a separate table in this process, under a mutex of their own.
 */
#include "os/x11/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "support/text.h"

namespace quorvane::os::x11 {

namespace {

// Atom 0 names nothing and would raise a protocol error, so it gives an empty string without a
// request. Xlib's string is copied and then released with XFree.
std::string atom_name(Display* display, Atom atom) {
    char* name = atom ? XGetAtomName(display, atom) : nullptr;
    if (name == nullptr) return {};
    std::string out(name);
    XFree(name);
    return out;
}

// A text property as UTF-8: UTF8_STRING as it is, STRING as Latin-1, COMPOUND_TEXT through Xlib.
std::optional<std::string> text_of(X11Connection& c, const Property& p) {
    // Text has 8-bit items. No value, as opposed to an empty string, makes title_locked try the
    // next property.
    if (p.empty() || p.format != 8) return std::nullopt;
    if (p.type == c.atom("UTF8_STRING")) {
        if (!support::text::is_valid_utf8(p.bytes)) return std::nullopt;
        return p.bytes;
    }
    if (p.type == XA_STRING) {
        std::u16string units(p.bytes.begin(), p.bytes.end());
        // The constructor above widens plain chars, which may be signed: byte 0xE9 could become
        // 0xFFE9. This pass sets 0x00E9 instead, which is right because Latin-1 codes equal the
        // first 256 code points of Unicode.
        for (std::size_t i = 0; i < p.bytes.size(); ++i) units[i] = static_cast<unsigned char>(p.bytes[i]);
        return support::text::utf16_to_utf8(units);
    }
    XTextProperty property{reinterpret_cast<unsigned char*>(const_cast<char*>(p.bytes.data())), p.type, p.format,
                           p.count};
    char** list = nullptr;
    int count = 0;
    std::optional<std::string> out;
    // A negative status is a failure; a positive one counts characters that could not be converted
    // and still comes with a list. Only the first string of the list is used.
    if (Xutf8TextPropertyToTextList(c.display(), &property, &list, &count) >= Success && count > 0 && list) {
        out = std::string(list[0]);
    }
    if (list) XFreeStringList(list);
    return out;
}

// The client window under a top-level window of the tree: the window itself or the first
// descendant with WM_STATE (a window manager that is not EWMH frames its clients).
::Window client_of(X11Connection& c, ::Window top, int depth = 0) {
    // The window manager puts WM_STATE on the client window and not on its own frame, so the
    // property marks the window that carries title and process.
    if (!read_property(c, top, c.atom("WM_STATE")).empty()) return top;
    // The given window has depth 0, so windows down to depth 4 are tested but the children of
    // depth 4 are not listed. Every window costs round trips to the server, and this bounds them.
    if (depth > 3) return 0;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(c.display(), top, &root, &parent, &children, &count)) return 0;
    ::Window found = 0;
    // Depth first, ending at the first hit. The answer 0 means no client was found, and callers
    // then use the top window itself.
    for (unsigned int i = 0; i < count && !found; ++i) found = client_of(c, children[i], depth + 1);
    if (children) XFree(children);
    return found;
}

}  // namespace

OsError call_failed(std::string_view call, std::string_view what, std::uint32_t code, OsError::Kind kind) {
    return OsError::from_call(call, fmt::format("{} failed: {}", call, what), code, kind);
}

// Edges that only touch do not count: spans 0 to 10 and 10 to 20 fail at 10 < 10. The 64-bit
// operands keep a position plus a size from overflowing, and a point is tested as a 1 by 1
// rectangle.
bool rectangles_intersect(std::int64_t ax, std::int64_t ay, std::int64_t aw, std::int64_t ah, std::int64_t bx,
                          std::int64_t by, std::int64_t bw, std::int64_t bh) {
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

std::optional<WindowGeometry> window_geometry(X11Connection& c, ::Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(c.display(), window, &attributes)) {
        (void)c.take_error("XGetWindowAttributes");
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    ::Window child = 0;
    // The attributes give a position relative to the parent, which for a framed client is the
    // frame. Translating the window's own origin (0, 0) to the root gives desktop coordinates
    // whatever the nesting.
    if (!XTranslateCoordinates(c.display(), window, c.root(), 0, 0, &x, &y, &child)) return std::nullopt;
    if (c.take_error("XTranslateCoordinates")) return std::nullopt;
    return WindowGeometry{x,
                          y,
                          static_cast<std::uint32_t>(attributes.width),
                          static_cast<std::uint32_t>(attributes.height),
                          attributes.map_state == IsViewable,
                          attributes.override_redirect != 0};
}

// ----- scale and names

std::optional<double> desktop_scale_setting(const char* gdk_scale, const char* resources) {
    // Only a whole number from 1 to 8 counts. "2" gives 2.0, while "1.5" leaves the parser at the
    // point, so it is passed over and the X resources decide.
    if (gdk_scale != nullptr && *gdk_scale != '\0') {
        char* end = nullptr;
        const long value = std::strtol(gdk_scale, &end, 10);
        if (end != gdk_scale && *end == '\0' && value >= 1 && value <= 8) return static_cast<double>(value);
    }
    if (resources == nullptr) return std::nullopt;
    std::string_view text(resources);
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline; the rest then becomes empty and the loop ends after
        // that line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.starts_with("Xft.dpi:")) continue;
        const std::string value(support::text::trim(line.substr(8)));
        char* stop = nullptr;
        const double dpi = std::strtod(value.c_str(), &stop);
        // Written as a negated range so that NaN, which strtod accepts, is refused too. A bad
        // value ends the search instead of trying later lines; a good one such as 144 gives 1.5.
        if (stop == value.c_str() || !(dpi >= 48.0 && dpi <= 960.0)) return std::nullopt;
        return dpi / 96.0;
    }
    return std::nullopt;
}

// A desktop-wide setting wins for every monitor. Otherwise the density is worked out and rounded
// to quarter steps: 3840 px over 600 mm is about 162.6 dpi, a ratio of 1.69, which becomes 1.75.
// An unknown width gives 1.0, and results stay between 1 and 4.
double monitor_scale(std::optional<double> desktop_scale, std::uint32_t width_px, std::uint32_t width_mm) {
    if (desktop_scale) return *desktop_scale;
    if (width_mm == 0 || width_px == 0) return 1.0;
    const double dpi = width_px * 25.4 / width_mm;
    return std::clamp(std::round(dpi / 96.0 * 4.0) / 4.0, 1.0, 4.0);
}

// The 128-byte base block holds four 18-byte descriptors, at offsets 54, 72, 90 and 108; the last
// ends at 126, just within the loop's bound. One that starts with three zero bytes and the tag
// 0xFC carries the monitor name.
std::optional<std::string> edid_monitor_name(std::string_view edid) {
    if (edid.size() < 128) return std::nullopt;
    for (std::size_t offset = 54; offset + 18 <= 126; offset += 18) {
        const auto* d = reinterpret_cast<const unsigned char*>(edid.data() + offset);
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
        std::string name;
        // The name fills at most 13 bytes, 5 to 17, and a shorter one ends with a line feed. Bytes
        // outside printable ASCII are dropped, so the result is always valid UTF-8.
        for (int i = 5; i < 18 && d[i] != 0x0A && d[i] != 0; ++i)
            if (d[i] >= 0x20 && d[i] < 0x7F) name.push_back(static_cast<char>(d[i]));
        name = std::string(support::text::trim(name));
        // A name of nothing but spaces does not count, and the search goes on with the next
        // descriptor.
        if (!name.empty()) return name;
    }
    return std::nullopt;
}

// ----- the desktop

std::expected<std::shared_ptr<X11Desktop>, OsError> X11Desktop::open() {
    auto connection = X11Connection::open();
    if (!connection) return std::unexpected(connection.error());
    int event_base = 0;
    int error_base = 0;
    // Both extensions are required here, so the RandR and SHAPE calls of the other methods need no
    // check of their own. The two bases are only there to satisfy the signatures.
    if (!XRRQueryExtension((*connection)->display(), &event_base, &error_base))
        return std::unexpected(OsError::unsupported("the X server has no RandR extension"));
    if (!XShapeQueryExtension((*connection)->display(), &event_base, &error_base))
        return std::unexpected(OsError::unsupported("the X server has no SHAPE extension"));
    return std::shared_ptr<X11Desktop>(new X11Desktop(std::move(*connection)));
}

std::expected<std::vector<MonitorRecord>, OsError> X11Desktop::read_monitors() {
    auto lock = connection_->lock();
    return monitors_locked();
}

// Needs the connection's lock. On success the list has at least one monitor and at least one of
// them is primary.
std::expected<std::vector<MonitorRecord>, OsError> X11Desktop::monitors_locked() {
    X11Connection& c = *connection_;
    Display* display = c.display();
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* infos = XRRGetMonitors(display, c.root(), True, &count);
    if (auto error = c.take_error("XRRGetMonitors")) {
        if (infos) XRRFreeMonitors(infos);
        return std::unexpected(*error);
    }
    std::vector<MonitorRecord> out;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = infos[i];
        if (info.width <= 0 || info.height <= 0) continue;
        MonitorRecord record;
        // The atom of the monitor's name serves as its handle, so monitor_locked can find the same
        // monitor again in a freshly read list.
        record.handle = info.name;
        record.x = info.x;
        record.y = info.y;
        record.width = static_cast<std::uint32_t>(info.width);
        record.height = static_cast<std::uint32_t>(info.height);
        // 0 stands for an unknown width, which monitor_scale turns into a scale of 1.0 unless the
        // desktop sets one.
        record.width_mm = info.mwidth > 0 ? static_cast<std::uint32_t>(info.mwidth) : 0;
        record.primary = info.primary != 0;
        record.name = atom_name(display, info.name);
        record.friendly_name = record.name;
        // A monitor can be made of several outputs; the first whose EDID yields a name supplies
        // the friendly name. If none does, the RandR name set above remains.
        for (int o = 0; o < info.noutput; ++o) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // The length counts 32-bit units, so up to 1024 bytes are read, while
            // edid_monitor_name looks at the first 128 only.
            if (XRRGetOutputProperty(display, info.outputs[o], c.atom("EDID"), 0, 256, False, False, AnyPropertyType,
                                     &type, &format, &items, &after, &data) == Success &&
                data != nullptr && format == 8) {
                if (auto name = edid_monitor_name({reinterpret_cast<const char*>(data), items})) {
                    record.friendly_name = *name;
                }
            }
            // Freed in each pass, before the break can leave the loop, because a reply of an
            // unexpected format still allocates a buffer.
            if (data) XFree(data);
            if (record.friendly_name != record.name) break;
        }
        out.push_back(std::move(record));
    }
    if (infos) XRRFreeMonitors(infos);
    (void)c.take_error("XRRGetOutputProperty");
    if (out.empty()) {
        // A server without monitors listed: the whole screen is one.
        MonitorRecord screen;
        screen.handle = c.atom("screen");
        screen.width = static_cast<std::uint32_t>(DisplayWidth(display, DefaultScreen(display)));
        screen.height = static_cast<std::uint32_t>(DisplayHeight(display, DefaultScreen(display)));
        screen.width_mm = static_cast<std::uint32_t>(DisplayWidthMM(display, DefaultScreen(display)));
        screen.name = screen.friendly_name = "screen";
        out.push_back(std::move(screen));
    }
    // A desktop has one primary monitor, the first when the server names none.
    if (std::none_of(out.begin(), out.end(), [](const MonitorRecord& m) { return m.primary; }))
        out.front().primary = true;
    return out;
}

// Reads the monitors anew on each call, so a handle whose monitor has since been unplugged gives
// an error and not old data.
std::expected<MonitorRecord, OsError> X11Desktop::monitor_locked(MonitorHandle handle, const char* call) {
    auto monitors = monitors_locked();
    if (!monitors) return std::unexpected(monitors.error());
    for (auto& monitor : *monitors)
        if (monitor.handle == handle) return std::move(monitor);
    return std::unexpected(call_found_nothing(call, fmt::format("no monitor {}", handle)));
}

std::expected<float, OsError> X11Desktop::monitor_scale_factor(MonitorHandle handle) {
    auto lock = connection_->lock();
    // Xlib keeps the resource string as it was when the display was opened, so a later change of
    // Xft.dpi does not show on this connection. The string belongs to Xlib and is not freed.
    const auto desktop_scale =
        desktop_scale_setting(std::getenv("GDK_SCALE"), XResourceManagerString(connection_->display()));
    auto monitor = monitor_locked(handle, "monitor_scale_factor");
    if (!monitor) return std::unexpected(monitor.error());
    return static_cast<float>(monitor_scale(desktop_scale, monitor->width, monitor->width_mm));
}

// ----- windows

std::vector<::Window> X11Desktop::stacking_locked(bool* from_window_manager) {
    // The result runs from top to bottom. Both sources list the bottom window first, which is why
    // both loops below count down.
    X11Connection& c = *connection_;
    std::vector<::Window> out;
    // A running EWMH window manager names its check window on the root and on the window itself.
    bool managed = false;
    const Property check = read_property(c, c.root(), c.atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    if (const auto wm = check.cardinal()) {
        const Property self =
            read_property(c, static_cast<::Window>(*wm), c.atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
        // The property on the root can outlast a window manager that has ended. Its check window
        // is then gone, the second read is empty, and the comparison of the two optionals fails.
        managed = self.cardinal() == wm;
    }
    (void)c.take_error("_NET_SUPPORTING_WM_CHECK");
    if (managed) {
        Property list = read_property(c, c.root(), c.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
        // This list is in the order of first mapping, not of stacking, so reversed it puts the
        // newest window first.
        if (list.empty()) list = read_property(c, c.root(), c.atom("_NET_CLIENT_LIST"), XA_WINDOW);
        // Testing before the decrement keeps the unsigned index from wrapping: a count of 3 visits
        // 2, 1 and 0, and a count of 0 visits nothing.
        for (unsigned long i = list.count; i-- > 0;) out.push_back(static_cast<::Window>(*list.cardinal(i)));
        if (from_window_manager) *from_window_manager = true;
        return out;
    }
    if (from_window_manager) *from_window_manager = false;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(c.display(), c.root(), &root, &parent, &children, &count)) return out;
    for (unsigned int i = count; i-- > 0;) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(c.display(), children[i], &attributes)) continue;
        // Without a window manager's list the root's children also include menus, tooltips and
        // windows that draw nothing; these are left out.
        if (attributes.override_redirect || attributes.c_class == InputOnly) continue;
        const ::Window client = client_of(c, children[i]);
        out.push_back(client ? client : children[i]);
    }
    if (children) XFree(children);
    (void)c.take_error("XQueryTree");
    return out;
}

// Needs the connection's lock. The client sets this property itself and may leave it out; 0 then
// means unknown, and window_at tests for that.
std::uint32_t X11Desktop::pid_locked(::Window window) {
    X11Connection& c = *connection_;
    const Property pid = read_property(c, window, c.atom("_NET_WM_PID"), XA_CARDINAL);
    (void)c.take_error("_NET_WM_PID");
    const auto value = pid.cardinal();
    return value ? static_cast<std::uint32_t>(*value) : 0;
}

bool X11Desktop::minimized_locked(::Window window) {
    X11Connection& c = *connection_;
    const Property state = read_property(c, window, c.atom("_NET_WM_STATE"), XA_ATOM);
    const Atom hidden = c.atom("_NET_WM_STATE_HIDDEN");
    for (unsigned long i = 0; i < state.count; ++i)
        if (state.cardinal(i) == hidden) return true;
    // The first item of WM_STATE is the state proper. It is asked second, for window managers that
    // do not set the hidden state; a missing property compares unequal and means not minimized.
    const Property wm_state = read_property(c, window, c.atom("WM_STATE"));
    (void)c.take_error("WM_STATE");
    return wm_state.cardinal() == static_cast<unsigned long>(IconicState);
}

std::optional<std::string> X11Desktop::title_locked(::Window window) {
    X11Connection& c = *connection_;
    // _NET_WM_NAME is preferred; WM_NAME is read when it is absent, empty or not valid UTF-8.
    auto title = text_of(c, read_property(c, window, c.atom("_NET_WM_NAME")));
    if (!title) title = text_of(c, read_property(c, window, XA_WM_NAME));
    (void)c.take_error("WM_NAME");
    return title;
}

namespace {

// Whether the window's bounding and input shapes both hold the point (an empty input shape lets
// clicks through).
bool takes_input_at(X11Connection& c, ::Window window, const WindowGeometry& geometry, std::int32_t x, std::int32_t y) {
    for (const int kind : {ShapeBounding, ShapeInput}) {
        int count = 0;
        int ordering = 0;
        XRectangle* rects = XShapeGetRectangles(c.display(), window, kind, &count, &ordering);
        bool inside = false;
        for (int i = 0; i < count && !inside; ++i) {
            // Shape rectangles are relative to the window's origin, so its desktop position is
            // added. With the window at x 100, a rectangle at 10 of width 20 covers 110 to 129,
            // and a point at 130 is outside.
            inside = rectangles_intersect(std::int64_t{geometry.x} + rects[i].x, std::int64_t{geometry.y} + rects[i].y,
                                          rects[i].width, rects[i].height, x, y, 1, 1);
        }
        if (rects) XFree(rects);
        if (!inside) return false;
    }
    // A window that vanished during the requests leaves an error here and does not count as hit.
    return !c.take_error("XShapeGetRectangles");
}

}  // namespace

std::optional<X11Desktop::WindowAtPoint> X11Desktop::window_at(std::int32_t x, std::int32_t y) {
    auto lock = connection_->lock();
    X11Connection& c = *connection_;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(c.display(), c.root(), &root, &parent, &children, &count)) return std::nullopt;
    // Copied so that Xlib's list can be freed at once, ahead of the several ways out of the loop
    // below.
    std::vector<::Window> tops(children, children + count);
    if (children) XFree(children);
    // Bottom first: the topmost is the last.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        const ::Window top = *it;
        XWindowAttributes attributes{};
        // The attribute tests come before the shape requests, which cost more round trips.
        // InputOnly windows are passed over because they show nothing, and windows not viewable
        // because they are not on screen.
        if (!XGetWindowAttributes(c.display(), top, &attributes) || attributes.c_class == InputOnly) continue;
        if (attributes.map_state != IsViewable) continue;
        const auto geometry = window_geometry(c, top);
        if (!geometry || !rectangles_intersect(geometry->x, geometry->y, geometry->width, geometry->height, x, y, 1, 1))
            continue;
        if (!takes_input_at(c, top, *geometry, x, y)) continue;
        WindowAtPoint found;
        found.popup = attributes.override_redirect != 0;
        // The window manager does not frame an override-redirect window, so a popup stands for
        // itself. For the others, window, process and title come from the client, while position
        // and size stay those of the top-level window, frame included.
        const ::Window client = found.popup ? top : client_of(c, top);
        found.window = client ? client : top;
        found.x = geometry->x;
        found.y = geometry->y;
        found.width = geometry->width;
        found.height = geometry->height;
        found.process_id = pid_locked(found.window);
        // A popup often carries no process id, so the window it is transient for is asked instead.
        // Only one such step is taken, and the id may remain 0.
        if (found.process_id == 0) {
            const Property owner = read_property(c, found.window, XA_WM_TRANSIENT_FOR, XA_WINDOW);
            if (const auto window = owner.cardinal()) found.process_id = pid_locked(static_cast<::Window>(*window));
        }
        found.title = title_locked(found.window).value_or(std::string());
        (void)c.take_error("window_at");
        return found;
    }
    (void)c.take_error("window_at");
    return std::nullopt;
}

// ----- the program's windows kept out of captures

void X11Desktop::set_affinity(NativeWindow window, std::uint32_t affinity) {
    std::lock_guard lock(affinities_mutex_);
    // Windows without a restriction are not stored, and affinity() answers affinity_none for
    // whatever is missing.
    if (affinity == affinity_none) {
        affinities_.erase(window);
    } else {
        affinities_[window] = affinity;
    }
}

std::uint32_t X11Desktop::affinity(NativeWindow window) const {
    std::lock_guard lock(affinities_mutex_);
    const auto it = affinities_.find(window);
    return it == affinities_.end() ? affinity_none : it->second;
}

// Removing a window that has no entry does nothing. X can hand out a window id again, so an entry
// left behind by a closed window would apply to an unrelated one.
void X11Desktop::forget_affinity(NativeWindow window) {
    std::lock_guard lock(affinities_mutex_);
    affinities_.erase(window);
}

// Answers a copy, so the caller can work through it without holding the mutex. Windows with an
// affinity other than affinity_exclude_from_capture are not in it.
std::vector<NativeWindow> X11Desktop::excluded_from_capture() const {
    std::lock_guard lock(affinities_mutex_);
    std::vector<NativeWindow> excluded;
    for (const auto& [window, affinity] : affinities_)
        if (affinity == affinity_exclude_from_capture) excluded.push_back(window);
    return excluded;
}

}  // namespace quorvane::os::x11
