#include "os/x11/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "support/log.h"
#include "support/text.h"

namespace quorvane::os::x11 {

namespace {

constexpr std::string_view log_target = "quorvane_desktop_lib::screenshot";
// How long a capture waits for one of the program's overlays (the countdown) to leave the area.
constexpr auto overlay_wait = std::chrono::seconds(4);
constexpr auto overlay_poll = std::chrono::milliseconds(25);

OsError failed(std::string_view call, std::string_view what, std::uint32_t code = 0) {
    return OsError{fmt::format("{} failed: {}", call, what), code};
}

template <std::size_t N>
std::array<char16_t, N> padded_utf16(std::string_view text) {
    std::array<char16_t, N> out{};
    const std::u16string units = support::text::utf8_to_utf16(text);
    std::copy_n(units.begin(), std::min(units.size(), N - 1), out.begin());
    return out;
}

std::string atom_name(Display* display, Atom atom) {
    char* name = atom ? XGetAtomName(display, atom) : nullptr;
    if (name == nullptr) return {};
    std::string out(name);
    XFree(name);
    return out;
}

// A text property as UTF-8: UTF8_STRING as it is, STRING as Latin-1, COMPOUND_TEXT through Xlib.
std::optional<std::string> text_of(X11Connection& c, const Property& p) {
    if (p.empty() || p.format != 8) return std::nullopt;
    if (p.type == c.atom("UTF8_STRING")) {
        if (!support::text::is_valid_utf8(p.bytes)) return std::nullopt;
        return p.bytes;
    }
    if (p.type == XA_STRING) {
        std::u16string units(p.bytes.begin(), p.bytes.end());
        for (std::size_t i = 0; i < p.bytes.size(); ++i) units[i] = static_cast<unsigned char>(p.bytes[i]);
        return support::text::utf16_to_utf8(units);
    }
    XTextProperty property{reinterpret_cast<unsigned char*>(const_cast<char*>(p.bytes.data())), p.type, p.format,
                           p.count};
    char** list = nullptr;
    int count = 0;
    std::optional<std::string> out;
    if (Xutf8TextPropertyToTextList(c.display(), &property, &list, &count) >= Success && count > 0 && list) {
        out = std::string(list[0]);
    }
    if (list) XFreeStringList(list);
    return out;
}

bool intersects(std::int64_t ax, std::int64_t ay, std::int64_t aw, std::int64_t ah, std::int64_t bx, std::int64_t by,
                std::int64_t bw, std::int64_t bh) {
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

// A window's top-left corner on the root window and its size; none when it is gone.
struct Geometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool viewable = false;
    bool override_redirect = false;
};

std::optional<Geometry> geometry_of(X11Connection& c, ::Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(c.display(), window, &attributes)) {
        (void)c.take_error("XGetWindowAttributes");
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(c.display(), window, c.root(), 0, 0, &x, &y, &child)) return std::nullopt;
    if (c.take_error("XTranslateCoordinates")) return std::nullopt;
    return Geometry{x,
                    y,
                    static_cast<std::uint32_t>(attributes.width),
                    static_cast<std::uint32_t>(attributes.height),
                    attributes.map_state == IsViewable,
                    attributes.override_redirect != 0};
}

// The client window under a top-level window of the tree: the window itself or the first
// descendant with WM_STATE (a window manager that is not EWMH frames its clients).
::Window client_of(X11Connection& c, ::Window top, int depth = 0) {
    if (!read_property(c, top, c.atom("WM_STATE")).empty()) return top;
    if (depth > 3) return 0;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(c.display(), top, &root, &parent, &children, &count)) return 0;
    ::Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) found = client_of(c, children[i], depth + 1);
    if (children) XFree(children);
    return found;
}

}  // namespace

// ----- scale and names

std::optional<double> desktop_scale_setting(const char* gdk_scale, const char* resources) {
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
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.starts_with("Xft.dpi:")) continue;
        const std::string value(support::text::trim(line.substr(8)));
        char* stop = nullptr;
        const double dpi = std::strtod(value.c_str(), &stop);
        if (stop == value.c_str() || !(dpi >= 48.0 && dpi <= 960.0)) return std::nullopt;
        return dpi / 96.0;
    }
    return std::nullopt;
}

double monitor_scale(std::optional<double> desktop_scale, std::uint32_t width_px, std::uint32_t width_mm) {
    if (desktop_scale) return *desktop_scale;
    if (width_mm == 0 || width_px == 0) return 1.0;
    const double dpi = width_px * 25.4 / width_mm;
    return std::clamp(std::round(dpi / 96.0 * 4.0) / 4.0, 1.0, 4.0);
}

std::optional<std::string> edid_monitor_name(std::string_view edid) {
    if (edid.size() < 128) return std::nullopt;
    for (std::size_t offset = 54; offset + 18 <= 126; offset += 18) {
        const auto* d = reinterpret_cast<const unsigned char*>(edid.data() + offset);
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
        std::string name;
        for (int i = 5; i < 18 && d[i] != 0x0A && d[i] != 0; ++i)
            if (d[i] >= 0x20 && d[i] < 0x7F) name.push_back(static_cast<char>(d[i]));
        name = std::string(support::text::trim(name));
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
    if (!XRRQueryExtension((*connection)->display(), &event_base, &error_base))
        return std::unexpected(OsError{"the X server has no RandR extension"});
    if (!XShapeQueryExtension((*connection)->display(), &event_base, &error_base))
        return std::unexpected(OsError{"the X server has no SHAPE extension"});
    auto watcher = X11Connection::open();
    if (!watcher) return std::unexpected(watcher.error());
    return std::shared_ptr<X11Desktop>(new X11Desktop(std::move(*connection), std::move(*watcher)));
}

X11Desktop::X11Desktop(std::unique_ptr<X11Connection> connection, std::unique_ptr<X11Connection> watcher)
    : connection_(std::move(connection)), watcher_(std::move(watcher)) {
    // Shared memory needs a local server: the attach is tried on the first capture.
    shm_usable_ = XShmQueryExtension(connection_->display()) != 0;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watcher_thread_ = std::thread([this] { watch_shapes(); });
}

X11Desktop::~X11Desktop() {
    {
        std::lock_guard lock(exclusions_mutex_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
    if (watcher_thread_.joinable()) watcher_thread_.join();
    if (wake_fd_ >= 0) close(wake_fd_);
}

std::expected<std::vector<MonitorRecord>, OsError> X11Desktop::read_monitors() {
    auto lock = connection_->lock();
    return monitors_locked();
}

std::expected<std::vector<MonitorRecord>, OsError> X11Desktop::monitors_locked() {
    X11Connection& c = *connection_;
    Display* display = c.display();
    int count = 0;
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
        record.handle = info.name;
        record.x = info.x;
        record.y = info.y;
        record.width = static_cast<std::uint32_t>(info.width);
        record.height = static_cast<std::uint32_t>(info.height);
        record.width_mm = info.mwidth > 0 ? static_cast<std::uint32_t>(info.mwidth) : 0;
        record.primary = info.primary != 0;
        record.name = atom_name(display, info.name);
        record.friendly_name = record.name;
        for (int o = 0; o < info.noutput; ++o) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XRRGetOutputProperty(display, info.outputs[o], c.atom("EDID"), 0, 256, False, False, AnyPropertyType,
                                     &type, &format, &items, &after, &data) == Success &&
                data != nullptr && format == 8) {
                if (auto name = edid_monitor_name({reinterpret_cast<const char*>(data), items})) {
                    record.friendly_name = *name;
                }
            }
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

std::expected<MonitorRecord, OsError> X11Desktop::monitor_locked(MonitorHandle handle, const char* call) {
    auto monitors = monitors_locked();
    if (!monitors) return std::unexpected(monitors.error());
    for (auto& monitor : *monitors)
        if (monitor.handle == handle) return std::move(monitor);
    return std::unexpected(failed(call, fmt::format("no monitor {}", handle)));
}

std::expected<std::vector<MonitorHandle>, OsError> X11Desktop::monitors() {
    auto lock = connection_->lock();
    auto monitors = monitors_locked();
    if (!monitors) return std::unexpected(monitors.error());
    std::vector<MonitorHandle> out;
    for (const auto& monitor : *monitors) out.push_back(monitor.handle);
    return out;
}

std::expected<std::int32_t, OsError> X11Desktop::monitor_x(MonitorHandle handle) {
    auto lock = connection_->lock();
    auto monitor = monitor_locked(handle, "monitor_x");
    if (!monitor) return std::unexpected(monitor.error());
    return monitor->x;
}

std::expected<std::int32_t, OsError> X11Desktop::monitor_y(MonitorHandle handle) {
    auto lock = connection_->lock();
    auto monitor = monitor_locked(handle, "monitor_y");
    if (!monitor) return std::unexpected(monitor.error());
    return monitor->y;
}

std::expected<std::uint32_t, OsError> X11Desktop::monitor_width(MonitorHandle handle) {
    auto lock = connection_->lock();
    auto monitor = monitor_locked(handle, "monitor_width");
    if (!monitor) return std::unexpected(monitor.error());
    return monitor->width;
}

std::expected<std::uint32_t, OsError> X11Desktop::monitor_height(MonitorHandle handle) {
    auto lock = connection_->lock();
    auto monitor = monitor_locked(handle, "monitor_height");
    if (!monitor) return std::unexpected(monitor.error());
    return monitor->height;
}

std::expected<float, OsError> X11Desktop::monitor_scale_factor(MonitorHandle handle) {
    auto lock = connection_->lock();
    const auto desktop_scale =
        desktop_scale_setting(std::getenv("GDK_SCALE"), XResourceManagerString(connection_->display()));
    auto monitor = monitor_locked(handle, "monitor_scale_factor");
    if (!monitor) return std::unexpected(monitor.error());
    return static_cast<float>(monitor_scale(desktop_scale, monitor->width, monitor->width_mm));
}

std::expected<std::string, OsError> X11Desktop::monitor_name(MonitorHandle handle) {
    auto lock = connection_->lock();
    auto monitor = monitor_locked(handle, "monitor_name");
    if (!monitor) return std::unexpected(monitor.error());
    return monitor->name;
}

// ----- windows

std::vector<::Window> X11Desktop::stacking_locked(bool* from_window_manager) {
    X11Connection& c = *connection_;
    std::vector<::Window> out;
    // A running EWMH window manager names its check window on the root and on the window itself.
    bool managed = false;
    const Property check = read_property(c, c.root(), c.atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    if (const auto wm = check.cardinal()) {
        const Property self =
            read_property(c, static_cast<::Window>(*wm), c.atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
        managed = self.cardinal() == wm;
    }
    (void)c.take_error("_NET_SUPPORTING_WM_CHECK");
    if (managed) {
        Property list = read_property(c, c.root(), c.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
        if (list.empty()) list = read_property(c, c.root(), c.atom("_NET_CLIENT_LIST"), XA_WINDOW);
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
        if (attributes.override_redirect || attributes.c_class == InputOnly) continue;
        const ::Window client = client_of(c, children[i]);
        out.push_back(client ? client : children[i]);
    }
    if (children) XFree(children);
    (void)c.take_error("XQueryTree");
    return out;
}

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
    const Property wm_state = read_property(c, window, c.atom("WM_STATE"));
    (void)c.take_error("WM_STATE");
    return wm_state.cardinal() == static_cast<unsigned long>(IconicState);
}

std::optional<std::string> X11Desktop::title_locked(::Window window) {
    X11Connection& c = *connection_;
    auto title = text_of(c, read_property(c, window, c.atom("_NET_WM_NAME")));
    if (!title) title = text_of(c, read_property(c, window, XA_WM_NAME));
    (void)c.take_error("WM_NAME");
    return title;
}

std::expected<std::vector<WindowHandle>, OsError> X11Desktop::z_order() {
    auto lock = connection_->lock();
    const auto stacking = stacking_locked(nullptr);
    return std::vector<WindowHandle>(stacking.begin(), stacking.end());
}

std::expected<std::vector<WindowHandle>, OsError> X11Desktop::windows() {
    auto lock = connection_->lock();
    X11Connection& c = *connection_;
    const std::uint32_t own = current_process_id();
    const Atom type_property = c.atom("_NET_WM_WINDOW_TYPE");
    const Atom desktop_type = c.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    const Atom dock_type = c.atom("_NET_WM_WINDOW_TYPE_DOCK");
    std::vector<WindowHandle> out;
    for (const ::Window window : stacking_locked(nullptr)) {
        const auto geometry = geometry_of(c, window);
        if (!geometry || !geometry->viewable || geometry->width == 0 || geometry->height == 0) continue;
        if (minimized_locked(window) || pid_locked(window) == own) continue;
        const Property type = read_property(c, window, type_property, XA_ATOM);
        const auto kind = type.cardinal();
        if (kind == desktop_type || kind == dock_type) continue;
        out.push_back(window);
    }
    (void)c.take_error("windows");
    return out;
}

std::optional<X11Desktop::WindowAtPoint> X11Desktop::window_at(std::int32_t x, std::int32_t y) {
    auto lock = connection_->lock();
    X11Connection& c = *connection_;
    for (const ::Window window : stacking_locked(nullptr)) {
        const auto geometry = geometry_of(c, window);
        if (!geometry || !geometry->viewable || minimized_locked(window)) continue;
        if (!intersects(geometry->x, geometry->y, geometry->width, geometry->height, x, y, 1, 1)) continue;
        bool takes_input = false;
        for (const int kind : {ShapeBounding, ShapeInput}) {
            int count = 0;
            int ordering = 0;
            XRectangle* rects = XShapeGetRectangles(c.display(), window, kind, &count, &ordering);
            bool inside = false;
            for (int i = 0; i < count && !inside; ++i) {
                inside = intersects(std::int64_t{geometry->x} + rects[i].x, std::int64_t{geometry->y} + rects[i].y,
                                    rects[i].width, rects[i].height, x, y, 1, 1);
            }
            if (rects) XFree(rects);
            takes_input = inside;
            if (!inside) break;
        }
        if (c.take_error("XShapeGetRectangles") || !takes_input) continue;
        return WindowAtPoint{window, pid_locked(window), title_locked(window).value_or(std::string())};
    }
    return std::nullopt;
}

std::expected<std::string, OsError> X11Desktop::window_title(WindowHandle window) {
    auto lock = connection_->lock();
    if (!geometry_of(*connection_, static_cast<::Window>(window)))
        return std::unexpected(failed("window_title", "no such window"));
    return title_locked(static_cast<::Window>(window)).value_or(std::string());
}

std::expected<std::string, OsError> X11Desktop::window_app_name(WindowHandle window) {
    auto lock = connection_->lock();
    X11Connection& c = *connection_;
    const auto w = static_cast<::Window>(window);
    if (!geometry_of(c, w)) return std::unexpected(failed("window_app_name", "no such window"));
    // WM_CLASS is the instance and the class name, NUL-separated: the class names the application.
    const Property wm_class = read_property(c, w, XA_WM_CLASS, XA_STRING);
    (void)c.take_error("WM_CLASS");
    if (!wm_class.empty()) {
        const std::string_view both(wm_class.bytes);
        const auto nul = both.find('\0');
        const std::string_view cls = nul == std::string_view::npos ? both : both.substr(nul + 1);
        const std::string_view name = cls.substr(0, cls.find('\0'));
        if (!name.empty() && support::text::is_valid_utf8(name)) return std::string(name);
    }
    if (const std::uint32_t pid = pid_locked(w); pid != 0) {
        std::ifstream comm(fmt::format("/proc/{}/comm", pid));
        std::string name;
        if (std::getline(comm, name) && support::text::is_valid_utf8(name)) return name;
    }
    return std::string();
}

std::expected<EdgeRect, OsError> X11Desktop::extended_frame_bounds(WindowHandle window) {
    auto lock = connection_->lock();
    X11Connection& c = *connection_;
    const auto w = static_cast<::Window>(window);
    const auto geometry = geometry_of(c, w);
    if (!geometry) return std::unexpected(failed("extended_frame_bounds", "no such window"));
    // The window manager's frame around the client: left, right, top, bottom.
    const Property extents = read_property(c, w, c.atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
    (void)c.take_error("_NET_FRAME_EXTENTS");
    const auto edge = [&](unsigned long i) {
        return static_cast<std::int32_t>(std::min<unsigned long>(extents.cardinal(i).value_or(0), 4096));
    };
    return EdgeRect{geometry->x - edge(0), geometry->y - edge(2),
                    static_cast<std::int32_t>(std::int64_t{geometry->x} + geometry->width + edge(1)),
                    static_cast<std::int32_t>(std::int64_t{geometry->y} + geometry->height + edge(3))};
}

std::uint32_t X11Desktop::process_id(WindowHandle window) {
    auto lock = connection_->lock();
    return pid_locked(static_cast<::Window>(window));
}

bool X11Desktop::is_minimized(WindowHandle window) {
    auto lock = connection_->lock();
    return minimized_locked(static_cast<::Window>(window));
}

std::uint32_t X11Desktop::current_process_id() { return static_cast<std::uint32_t>(getpid()); }

// ----- display configuration

std::expected<MonitorInformation, OsError> X11Desktop::monitor_information(MonitorHandle handle) {
    auto lock = connection_->lock();
    auto monitor = monitor_locked(handle, "monitor_information");
    if (!monitor) return std::unexpected(monitor.error());
    MonitorInformation info;
    info.monitor = {monitor->x, monitor->y, static_cast<std::int32_t>(std::int64_t{monitor->x} + monitor->width),
                    static_cast<std::int32_t>(std::int64_t{monitor->y} + monitor->height)};
    info.flags = monitor->primary ? monitor_flag_primary : 0;
    info.device = padded_utf16<32>(monitor->name);
    return info;
}

std::expected<EffectiveDpi, OsError> X11Desktop::effective_dpi(MonitorHandle handle) {
    auto scale = monitor_scale_factor(handle);
    if (!scale) return std::unexpected(scale.error());
    const auto dpi = static_cast<std::uint32_t>(std::lround(*scale * 96.0));
    return EffectiveDpi{dpi, dpi};
}

// One path per monitor, in the monitors' order: the source names the monitor, the target is its
// screen with the EDID's name.
std::expected<std::vector<DisplayPath>, OsError> X11Desktop::active_paths() {
    auto lock = connection_->lock();
    auto monitors = monitors_locked();
    if (!monitors) return std::unexpected(monitors.error());
    std::vector<DisplayPath> paths;
    for (const auto& monitor : *monitors) paths.push_back(DisplayPath{monitor.handle, 0, 0});
    return paths;
}

std::expected<DeviceName, OsError> X11Desktop::source_device_name(const DisplayPath& path) {
    auto lock = connection_->lock();
    auto monitor = monitor_locked(path.adapter, "source_device_name");
    if (!monitor) return std::unexpected(monitor.error());
    return padded_utf16<32>(monitor->name);
}

std::expected<FriendlyName, OsError> X11Desktop::target_friendly_name(const DisplayPath& path) {
    auto lock = connection_->lock();
    auto monitor = monitor_locked(path.adapter, "target_friendly_name");
    if (!monitor) return std::unexpected(monitor.error());
    return padded_utf16<64>(monitor->friendly_name);
}

// ----- capture

std::expected<RgbaImage, OsError> X11Desktop::capture_monitor(MonitorHandle handle) {
    std::optional<MonitorRecord> monitor;
    {
        auto lock = connection_->lock();
        auto found = monitor_locked(handle, "capture");
        if (!found) return std::unexpected(found.error());
        monitor = std::move(*found);
    }
    return capture_root_area(monitor->x, monitor->y, monitor->width, monitor->height);
}

std::expected<RgbaImage, OsError> X11Desktop::capture_area(MonitorHandle handle, std::uint32_t x, std::uint32_t y,
                                                           std::uint32_t width, std::uint32_t height) {
    std::optional<MonitorRecord> monitor;
    {
        auto lock = connection_->lock();
        auto found = monitor_locked(handle, "capture");
        if (!found) return std::unexpected(found.error());
        monitor = std::move(*found);
    }
    if (width == 0 || height == 0 || std::uint64_t{x} + width > monitor->width ||
        std::uint64_t{y} + height > monitor->height) {
        return std::unexpected(failed("capture", fmt::format("area {} x {} at ({}, {}) is not on the {} x {} monitor",
                                                             width, height, x, y, monitor->width, monitor->height)));
    }
    return capture_root_area(static_cast<std::int32_t>(std::int64_t{monitor->x} + x),
                             static_cast<std::int32_t>(std::int64_t{monitor->y} + y), width, height);
}

std::expected<RgbaImage, OsError> X11Desktop::capture_root_area(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                                std::uint32_t height) {
    // X11 cannot leave a window out of a capture: an overlay of ours over the area (the countdown
    // in its last moments) is waited out, and a capture it does not leave fails.
    const auto deadline = std::chrono::steady_clock::now() + overlay_wait;
    while (true) {
        {
            auto lock = connection_->lock();
            const auto overlay = overlay_over_locked(x, y, width, height);
            if (!overlay) return grab_locked(x, y, width, height);
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::unexpected(
                    failed("capture", fmt::format("the program's window 0x{:x} covers the area", *overlay)));
            }
        }
        std::this_thread::sleep_for(overlay_poll);
    }
}

std::optional<NativeWindow> X11Desktop::overlay_over_locked(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                            std::uint32_t height) {
    std::vector<NativeWindow> excluded;
    {
        std::lock_guard lock(exclusions_mutex_);
        for (const auto& [window, affinity] : affinities_)
            if (affinity == affinity_exclude_from_capture) excluded.push_back(window);
    }
    X11Connection& c = *connection_;
    for (const NativeWindow window : excluded) {
        const auto w = static_cast<::Window>(window);
        const auto geometry = geometry_of(c, w);
        if (!geometry || !geometry->viewable) continue;
        int count = 0;
        int ordering = 0;
        XRectangle* rects = XShapeGetRectangles(c.display(), w, ShapeBounding, &count, &ordering);
        bool over = false;
        for (int i = 0; i < count && !over; ++i) {
            over = intersects(std::int64_t{geometry->x} + rects[i].x, std::int64_t{geometry->y} + rects[i].y,
                              rects[i].width, rects[i].height, x, y, width, height);
        }
        if (rects) XFree(rects);
        if (c.take_error("XShapeGetRectangles")) continue;
        if (over) return window;
    }
    return std::nullopt;
}

std::expected<RgbaImage, OsError> X11Desktop::grab_locked(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                          std::uint32_t height) {
    X11Connection& c = *connection_;
    Display* display = c.display();
    const int screen = DefaultScreen(display);
    const auto screen_w = DisplayWidth(display, screen);
    const auto screen_h = DisplayHeight(display, screen);
    if (x < 0 || y < 0 || std::int64_t{x} + width > screen_w || std::int64_t{y} + height > screen_h)
        return std::unexpected(failed("capture", fmt::format("area {} x {} at ({}, {}) is off the {} x {} screen",
                                                             width, height, x, y, screen_w, screen_h)));
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);

    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    segment.shmid = -1;
    bool attached = false;
    if (shm_usable_) {
        image =
            XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment, width, height);
        if (image)
            segment.shmid =
                shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
        if (image && segment.shmid >= 0) {
            segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
            segment.readOnly = False;
            if (segment.shmaddr != reinterpret_cast<char*>(-1)) {
                attached = XShmAttach(display, &segment) && !c.take_error("XShmAttach");
            }
            // Removed at once: the segment goes when both sides detach.
            shmctl(segment.shmid, IPC_RMID, nullptr);
        }
        if (attached && (!XShmGetImage(display, c.root(), image, x, y, AllPlanes) || c.take_error("XShmGetImage"))) {
            XShmDetach(display, &segment);
            attached = false;
        }
        if (!attached) {
            // A remote server, or no shared memory: XGetImage from now on.
            support::log::info(log_target, "x11 capture: MIT-SHM unavailable, using XGetImage");
            shm_usable_ = false;
            if (segment.shmaddr && segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
            if (image) {
                image->data = nullptr;
                XDestroyImage(image);
                image = nullptr;
            }
        }
    }
    if (!image) {
        image = XGetImage(display, c.root(), x, y, width, height, AllPlanes, ZPixmap);
        if (auto error = c.take_error("XGetImage"); error || image == nullptr) {
            if (image) XDestroyImage(image);
            return std::unexpected(error.value_or(failed("XGetImage", "no image")));
        }
    }

    std::vector<std::uint8_t> pixels(std::size_t{4} * width * height);
    const unsigned long red_mask = image->red_mask ? image->red_mask : visual->red_mask;
    const unsigned long green_mask = image->green_mask ? image->green_mask : visual->green_mask;
    const unsigned long blue_mask = image->blue_mask ? image->blue_mask : visual->blue_mask;
    std::uint8_t* out = pixels.data();
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && red_mask == 0xFF0000 && green_mask == 0xFF00 &&
        blue_mask == 0xFF) {
        for (std::uint32_t row = 0; row < height; ++row) {
            const auto* in =
                reinterpret_cast<const std::uint8_t*>(image->data) + std::size_t(image->bytes_per_line) * row;
            for (std::uint32_t col = 0; col < width; ++col, in += 4, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = 255;
            }
        }
    } else {
        const auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint8_t {
            if (mask == 0) return 0;
            const int shift = __builtin_ctzl(mask);
            const unsigned long max = mask >> shift;
            return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
        };
        for (std::uint32_t row = 0; row < height; ++row) {
            for (std::uint32_t col = 0; col < width; ++col, out += 4) {
                const unsigned long pixel = XGetPixel(image, static_cast<int>(col), static_cast<int>(row));
                out[0] = channel(pixel, red_mask);
                out[1] = channel(pixel, green_mask);
                out[2] = channel(pixel, blue_mask);
                out[3] = 255;
            }
        }
    }
    if (attached) {
        XShmDetach(display, &segment);
        XSync(display, False);
        shmdt(segment.shmaddr);
        image->data = nullptr;
    }
    XDestroyImage(image);
    auto rgba = RgbaImage::from_pixels(width, height, std::move(pixels));
    if (!rgba) return std::unexpected(failed("capture", rgba.error()));
    return std::move(*rgba);
}

// ----- display affinity: shapes

std::optional<OsError> apply_interior_shape(X11Connection& c, ::Window window, std::uint32_t inset) {
    Display* display = c.display();
    if (inset == 0) {
        XShapeCombineMask(display, window, ShapeBounding, 0, 0, None, ShapeSet);
        return c.take_error("XShapeCombineMask");
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return c.take_error("XGetWindowAttributes").value_or(failed("XGetWindowAttributes", "no such window"));
    const int w = attributes.width;
    const int h = attributes.height;
    const int edge = static_cast<int>(std::min<std::uint32_t>(inset, 1u << 15));
    if (2 * edge >= w || 2 * edge >= h) {
        // Nothing inside the ring: the whole window stays.
        XShapeCombineMask(display, window, ShapeBounding, 0, 0, None, ShapeSet);
        return c.take_error("XShapeCombineMask");
    }
    const auto u = [](int v) { return static_cast<unsigned short>(v); };
    const auto s = [](int v) { return static_cast<short>(v); };
    XRectangle ring[4] = {
        {0, 0, u(w), u(edge)},
        {0, s(h - edge), u(w), u(edge)},
        {0, s(edge), u(edge), u(h - 2 * edge)},
        {s(w - edge), s(edge), u(edge), u(h - 2 * edge)},
    };
    XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, ring, 4, ShapeSet, Unsorted);
    return c.take_error("XShapeCombineRectangles");
}

std::expected<void, OsError> X11Desktop::set_display_affinity(NativeWindow window, std::uint32_t affinity) {
    {
        auto lock = connection_->lock();
        if (!geometry_of(*connection_, static_cast<::Window>(window)))
            return std::unexpected(failed("set_display_affinity", fmt::format("no window 0x{:x}", window)));
    }
    std::lock_guard lock(exclusions_mutex_);
    if (affinity == affinity_none) {
        affinities_.erase(window);
    } else {
        affinities_[window] = affinity;
    }
    return {};
}

std::expected<std::uint32_t, OsError> X11Desktop::display_affinity(NativeWindow window) {
    {
        auto lock = connection_->lock();
        if (!geometry_of(*connection_, static_cast<::Window>(window)))
            return std::unexpected(failed("display_affinity", fmt::format("no window 0x{:x}", window)));
    }
    std::lock_guard lock(exclusions_mutex_);
    const auto it = affinities_.find(window);
    return it == affinities_.end() ? affinity_none : it->second;
}

std::uint32_t X11Desktop::extended_style(NativeWindow) { return 0; }

std::expected<void, OsError> X11Desktop::exclude_interior(NativeWindow window, std::uint32_t inset) {
    {
        auto lock = connection_->lock();
        if (auto error = apply_interior_shape(*connection_, static_cast<::Window>(window), inset))
            return std::unexpected(*error);
    }
    std::lock_guard lock(exclusions_mutex_);
    interiors_[window] = inset;
    to_watch_.push_back(window);
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    return {};
}

void X11Desktop::watch_shapes() {
    X11Connection& c = *watcher_;
    Display* display = c.display();
    while (true) {
        std::vector<NativeWindow> added;
        {
            std::lock_guard lock(exclusions_mutex_);
            if (stopping_) return;
            added.swap(to_watch_);
        }
        {
            auto lock = c.lock();
            for (const NativeWindow window : added)
                XSelectInput(display, static_cast<::Window>(window), StructureNotifyMask);
            (void)c.take_error("XSelectInput");
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == DestroyNotify) {
                    std::lock_guard exclusions(exclusions_mutex_);
                    interiors_.erase(event.xdestroywindow.window);
                    affinities_.erase(event.xdestroywindow.window);
                    continue;
                }
                if (event.type != ConfigureNotify) continue;
                std::optional<std::uint32_t> inset;
                {
                    std::lock_guard exclusions(exclusions_mutex_);
                    const auto it = interiors_.find(event.xconfigure.window);
                    if (it != interiors_.end()) inset = it->second;
                }
                if (inset) (void)apply_interior_shape(c, event.xconfigure.window, *inset);
            }
            XFlush(display);
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) {
            std::uint64_t drained = 0;
            (void)!read(wake_fd_, &drained, sizeof drained);
        }
    }
}

}  // namespace quorvane::os::x11
