/*
 * Routes the X protocol errors of a request back to the connection that made it, and reads window
 * properties. Construction enters the display in a process-wide registry; the error handler looks
 * the display up there and stores the error in that connection, from which take_error fetches it
 * after a sync. One registry mutex guards the map and the stored errors. read_property copies
 * Xlib's buffer into a Property, and cardinal picks single 32-bit items out of it.
 */
#include "os/x11/x11_connection.h"

#include <X11/Xatom.h>

#include <cstring>
#include <map>
#include <utility>

#include <fmt/format.h>

namespace quorvane::os::x11 {

namespace {

// Xlib has one error handler per process: ours answers for our connections and hands every other
// display's errors (the GTK shell's) to the handler that was there before.
std::mutex registry_mutex;
std::map<Display*, X11Connection*> connections;
XErrorHandler previous_handler = nullptr;
bool handler_installed = false;

}  // namespace

std::expected<std::unique_ptr<X11Connection>, OsError> X11Connection::open(const char* name) {
    Display* display = XOpenDisplay(name);
    if (display == nullptr) {
        const char* shown = name ? name : std::getenv("DISPLAY");
        return std::unexpected(
            OsError::from_call("XOpenDisplay", fmt::format("XOpenDisplay({}) failed", shown ? shown : "")));
    }
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display) : display_(display) {
    std::lock_guard registry(registry_mutex);
    connections[display_] = this;
    // Installed once and left in place: a second XSetErrorHandler would return on_error itself as
    // the previous handler, and another display's error would then chain to itself without end.
    if (!handler_installed) {
        previous_handler = XSetErrorHandler(&X11Connection::on_error);
        handler_installed = true;
    }
}

X11Connection::~X11Connection() {
    {
        // The lock ends before XCloseDisplay, which can still deliver errors and so enter
        // on_error, where the same non-recursive mutex is taken.
        std::lock_guard registry(registry_mutex);
        connections.erase(display_);
    }
    XCloseDisplay(display_);
}

int X11Connection::on_error(Display* display, XErrorEvent* event) {
    XErrorHandler chained = nullptr;
    {
        std::lock_guard registry(registry_mutex);
        const auto it = connections.find(display);
        if (it != connections.end()) {
            // The connection's own lock is held by the thread whose request failed.
            if (!it->second->error_) it->second->error_ = *event;
            return 0;
        }
        chained = previous_handler;
    }
    return chained ? chained(display, event) : 0;
}

Atom X11Connection::atom(const char* name) { return XInternAtom(display_, name, False); }

std::optional<OsError> X11Connection::take_error(std::string_view call) {
    // The sync makes errors of all requests sent so far reach on_error on this thread, so it must
    // come before the registry lock.
    XSync(display_, False);
    std::optional<XErrorEvent> error;
    {
        std::lock_guard registry(registry_mutex);
        error = std::exchange(error_, std::nullopt);
    }
    if (!error) return std::nullopt;
    char text[256] = {};
    XGetErrorText(display_, error->error_code, text, sizeof text);
    // BadWindow and BadDrawable: the window is gone.
    const auto kind = error->error_code == BadWindow || error->error_code == BadDrawable ? OsError::Kind::gone
                                                                                         : OsError::Kind::failed;
    return OsError::from_call(call,
                              fmt::format("{} failed: {} (request {}.{})", call, text,
                                          static_cast<int>(error->request_code), static_cast<int>(error->minor_code)),
                              error->error_code, kind);
}

std::optional<unsigned long> Property::cardinal(unsigned long index) const {
    if (format != 32 || index >= count) return std::nullopt;
    unsigned long value = 0;
    // Xlib hands out format 32 items as longs: where a long has 8 bytes, item 2 starts at byte 16.
    std::memcpy(&value, bytes.data() + index * sizeof(long), sizeof(long));
    return value;
}

Property read_property(X11Connection& connection, ::Window window, Atom property, Atom type) {
    Property out;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Up to 4 MiB of 32-bit units: enough for any title or client list.
    const int status = XGetWindowProperty(connection.display(), window, property, 0, 1L << 20, False, type, &out.type,
                                          &out.format, &out.count, &after, &data);
    // A property of another type than the one asked for comes back with its real type but no
    // items, so it also ends up empty().
    if (status != Success || data == nullptr) {
        if (data) XFree(data);
        return {};
    }
    const std::size_t unit = out.format == 32 ? sizeof(long) : static_cast<std::size_t>(out.format / 8);
    out.bytes.assign(reinterpret_cast<const char*>(data), unit * out.count);
    XFree(data);
    return out;
}

}  // namespace quorvane::os::x11
