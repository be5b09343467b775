/*
 * Gives the desktop tests real things to look at and independent ways to look at them. It starts
 * client programs, draws plain coloured windows, reads the screen and window shapes back from the
 * server, and walks a process's accessibility tree over D-Bus. Each window keeps its own X
 * connection, while the reading functions open one per call and close it again. The accessibility
 * functions go from the bus address to a private connection, then to the application with the
 * given pid and down to its children. Failures there come back as empty or missing results, which
 * the waiting functions poll over.
 */
#include "x11/x11_test_kit.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <tuple>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace quorvane::test::x11 {

// Gives the shell's exit code, or -1 when the shell did not exit normally. For commands joined
// with ";" that is the code of the last one.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// DISPLAY may name a server that is not running, so a connection is actually tried.
bool have_display() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
}

ButtonApp::ButtonApp(const std::string& title, int x, int y, const std::string& buttons)
    : user_(dir_.path()),
      program_(Program::start(
          QUORVANE_TEST_BUTTONS_BINARY, user_,
          {"--title", title, "--at", std::to_string(x) + "," + std::to_string(y), "--buttons", buttons})) {
    // Stays null until the program has printed its line with "window". If that never comes, the
    // constructor returns with the window, pid and buttons unset, which is why tests ask ready()
    // first.
    support::json::Value report;
    (void)eventually(
        [&] {
            // The output so far is read from its start on every try, so a line that was only half
            // written the last time is parsed again once complete. Lines that are not a JSON
            // object with "window" are passed over.
            std::istringstream lines(program_.standard_output());
            for (std::string line; std::getline(lines, line);) {
                auto parsed = support::json::Value::parse(line, nullptr, false);
                if (parsed.is_object() && parsed.contains("window")) {
                    report = std::move(parsed);
                    return true;
                }
            }
            return false;
        },
        patience);
    if (report.is_null()) return;
    window_ = report.at("window").get<::Window>();
    pid_ = report.at("pid").get<std::uint32_t>();
    for (const auto& b : report.at("buttons"))
        buttons_.push_back({b.at("name"), b.at("x"), b.at("y"), b.at("w"), b.at("h")});
}

// Goes through the whole output again, so it returns the clicks since the program started, in
// order, and not just those since the last call.
std::vector<std::string> ButtonApp::clicked() const {
    std::vector<std::string> out;
    std::istringstream lines(program_.standard_output());
    for (std::string line; std::getline(lines, line);) {
        const auto parsed = support::json::Value::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.contains("clicked")) out.push_back(parsed.at("clicked"));
    }
    return out;
}

// Unlike ButtonApp, nothing here waits for the program's window, so a test has to wait for it
// itself.
TextEditor::TextEditor() : user_(dir_.path()), program_(Program::start("/usr/bin/mousepad", user_)) {}

// By default the window bypasses the window manager, which then neither moves it nor puts a frame
// around it, so the given coordinates are exact. With `managed` it is handled like any client's
// window.
ColourWindow::ColourWindow(int x, int y, unsigned width, unsigned height, unsigned long rgb, bool managed)
    : display_(XOpenDisplay(nullptr)), rgb_(rgb) {
    XSetWindowAttributes attributes{};
    // The server fills the window with this colour by itself, so no event loop is needed to redraw
    // it. The value is used as a pixel directly, which suits a 24-bit visual with red in the high
    // byte.
    attributes.background_pixel = rgb;
    attributes.override_redirect = managed ? False : True;
    window_ =
        XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 24, InputOutput,
                      DefaultVisual(display_, DefaultScreen(display_)), CWBackPixel | CWOverrideRedirect, &attributes);
    XMapRaised(display_, window_);
    // Other connections, such as the one the captures use, can see the window only after the
    // server has handled these requests.
    XSync(display_, False);
}

ColourWindow::~ColourWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

// On return the server has the new size, but a compositor or another client may still be behind,
// so tests poll for what follows from it.
void ColourWindow::resize(unsigned width, unsigned height) {
    XResizeWindow(display_, window_, width, height);
    XSync(display_, False);
}

void ColourWindow::remap() {
    XUnmapWindow(display_, window_);
    XSync(display_, False);
    // A compositor that lags behind may not yet have taken in the damage of the window's last
    // change (a new shape shows parts it had not shown). Damage is reported only when a window's
    // damage goes from none to some, so a map while that damage is still unread adds to it
    // unreported, and the compositor, which paints a mapped window only once told of its damage,
    // never shows it again. It has read everything before the unmap once the screen lacks the
    // window (a corner of a ring is the window's too).
    XWindowAttributes attributes{};
    // The position is relative to the parent, which is the root for an unmanaged window, so it can
    // be used as a place on the screen.
    XGetWindowAttributes(display_, window_, &attributes);
    // The window's colour in the byte order of screen_pixels: 0xFF0000 becomes 255, 0, 0, 255. If
    // the same colour lies beneath, the wait below runs to its limit, and the window is mapped
    // anyway.
    const std::vector<std::uint8_t> shown{static_cast<std::uint8_t>(rgb_ >> 16), static_cast<std::uint8_t>(rgb_ >> 8),
                                          static_cast<std::uint8_t>(rgb_), 255};
    (void)eventually([&] { return screen_pixels(attributes.x, attributes.y, 1, 1) != shown; });
    XMapRaised(display_, window_);
    XSync(display_, False);
}

void ColourWindow::unmap() {
    XUnmapWindow(display_, window_);
    XSync(display_, False);
}

}  // namespace quorvane::test::x11

namespace quorvane::test::x11 {

// Reads the root window past the capture classes, so overlays that captures leave out are in the
// result. Without an image the vector stays empty.
std::vector<std::uint8_t> screen_pixels(int x, int y, unsigned width, unsigned height) {
    Display* display = XOpenDisplay(nullptr);
    std::vector<std::uint8_t> out;
    if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap)) {
        for (unsigned row = 0; row < height; ++row) {
            for (unsigned col = 0; col < width; ++col) {
                const unsigned long pixel = XGetPixel(image, static_cast<int>(col), static_cast<int>(row));
                // Takes red from the third byte up, then green, then blue: 0xFF2000 gives 255, 32,
                // 0. Alpha is always written as 255, so the pixels compare directly with those of
                // a capture.
                out.insert(out.end(), {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                                       static_cast<std::uint8_t>(pixel), 255});
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return out;
}

// The rectangles are relative to the window's own corner, not to the screen. A window without a
// shape of its own gives one rectangle of its full size.
std::vector<std::array<int, 4>> shape_rectangles(::Window window) {
    Display* display = XOpenDisplay(nullptr);
    int count = 0;
    int ordering = 0;
    std::vector<std::array<int, 4>> out;
    if (XRectangle* rects = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering)) {
        for (int i = 0; i < count; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
        XFree(rects);
    }
    XCloseDisplay(display);
    // Sorted from top to bottom, then left to right, so that tests can compare with a fixed list
    // whatever order the server uses.
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return std::tie(a[1], a[0]) < std::tie(b[1], b[0]); });
    return out;
}

}  // namespace quorvane::test::x11

namespace quorvane::test::x11 {

namespace {

// Owns one reference.
struct OwnedVariant {
    GVariant* p = nullptr;
    // Takes over the caller's reference without adding one. Null is allowed and stands for a
    // failed call. Copying is ruled out because two owners would release the same reference twice.
    explicit OwnedVariant(GVariant* v) : p(v) {}
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
    ~OwnedVariant() {
        if (p) g_variant_unref(p);
    }
};

// Holds a private connection, not the one GLib shares within the process, so closing it here
// disturbs no other user of the bus.
struct Connection {
    GDBusConnection* p = nullptr;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (p) {
            (void)g_dbus_connection_close_sync(p, nullptr, nullptr);
            g_object_unref(p);
        }
    }
};

bool connect(Connection& connection, const char* address) {
    // The second flag makes GIO greet the bus as a client. Without that greeting a message bus
    // does not pass calls on.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    connection.p = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
    return connection.p != nullptr;
}

// One call's reply, or null.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* parameters, const char* reply_type, std::chrono::milliseconds limit) {
    // A reply of another type than `reply_type` counts as an error and gives null, so callers can
    // unpack a non-null reply without checking its type. The limit holds for one call, and a walk
    // over many elements can take many times that. Floating parameters are consumed by the call.
    return g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, G_VARIANT_TYPE(reply_type),
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(limit.count()), nullptr,
                                       nullptr);
}

// The (bus name, path) pairs of an accessible's children.
std::optional<std::vector<std::pair<std::string, std::string>>> children(GDBusConnection* bus, const std::string& name,
                                                                         const std::string& path,
                                                                         std::chrono::milliseconds limit) {
    OwnedVariant reply(
        call(bus, name.c_str(), path.c_str(), "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))", limit));
    // None means that the call failed, while an empty list means an accessible without children.
    // accessible_window_names depends on the difference.
    if (!reply.p) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.p, "(a(so))", &iter);
    // "&s" and "&o" lend pointers into the reply and copy nothing. The strings are copied into
    // `out` while `reply` still holds them.
    const char* child_name = nullptr;
    const char* child_path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &child_name, &child_path)) out.emplace_back(child_name, child_path);
    g_variant_iter_free(iter);
    return out;
}

// The accessibility bus's address, none when it does not answer.
std::optional<std::string> accessibility_bus(std::chrono::milliseconds limit) {
    std::string address;
    // An address set in the environment wins. Otherwise the session bus is asked for it, over a
    // connection that is closed again when this block ends.
    if (const char* set = std::getenv("AT_SPI_BUS_ADDRESS"); set && *set) {
        address = set;
    } else {
        gchar* session_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!session_address) return std::nullopt;
        Connection session;
        const bool connected = connect(session, session_address);
        g_free(session_address);
        if (!connected) return std::nullopt;
        // Does not go through call(), which forbids starting a service: here the bus may start the
        // one that knows the address.
        OwnedVariant reply(g_dbus_connection_call_sync(
            session.p, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()), nullptr, nullptr));
        if (!reply.p) return std::nullopt;
        const char* text = nullptr;
        g_variant_get(reply.p, "(&s)", &text);
        // Copied at once, because `text` points into the reply, which is released at the end of
        // the block.
        address = text;
    }
    return address;
}

// A text property of the Accessible interface; none when unreadable.
std::optional<std::string> text_property(GDBusConnection* bus, const std::string& name, const std::string& path,
                                         const char* property, std::chrono::milliseconds limit) {
    OwnedVariant reply(call(bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.a11y.atspi.Accessible", property), "(v)", limit));
    if (!reply.p) return std::nullopt;
    // Unpacking "(v)" hands out a new reference to the inner value, so it needs an owner besides
    // the reply's.
    GVariant* value = nullptr;
    g_variant_get(reply.p, "(v)", &value);
    OwnedVariant owned(value);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return std::nullopt;
    return std::string(g_variant_get_string(value, nullptr));
}

// The application's bus name and path of a process on the accessibility bus.
std::optional<std::pair<std::string, std::string>> application_of(GDBusConnection* bus, std::uint32_t pid,
                                                                  std::chrono::milliseconds limit) {
    // The children of the registry's root are the running applications. They carry bus names only,
    // so the bus is asked for the process behind each.
    const auto applications = children(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", limit);
    if (!applications) return std::nullopt;
    for (const auto& [name, path] : *applications) {
        OwnedVariant owner(call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)", limit));
        // Stays 0 when the call fails, for instance because the application has just quit. No
        // client has that pid, so such an entry is passed over and the search goes on.
        guint32 owner_pid = 0;
        if (owner.p) g_variant_get(owner.p, "(u)", &owner_pid);
        if (owner_pid == pid) return std::make_pair(name, path);
    }
    return std::nullopt;
}

// Walks depth first and adds an element before its children. A part that cannot be read leaves its
// field at the default, so one failed call does not drop the element or end the walk.
void read_tree(GDBusConnection* bus, const std::string& name, const std::string& path, int depth,
               std::chrono::milliseconds limit, std::vector<AccessibleArea>& out) {
    // Bounds the walk for trees that are very deep, very large or that lead back into themselves.
    // What was collected up to then is kept.
    if (depth > 40 || out.size() > 5000) return;
    AccessibleArea area;
    OwnedVariant role(
        call(bus, name.c_str(), path.c_str(), "org.a11y.atspi.Accessible", "GetRoleName", nullptr, "(s)", limit));
    if (role.p) {
        const char* text = nullptr;
        g_variant_get(role.p, "(&s)", &text);
        area.role = text;
    }
    const std::string raw_name = text_property(bus, name, path, "Name", limit).value_or("");
    // Trims blanks at both ends: in " Save \n" the first is 1 and the last is 4, so substr(1, 4)
    // gives "Save". A name of blanks alone finds no position and becomes empty.
    const auto first = raw_name.find_first_not_of(" \t\n");
    const auto last = raw_name.find_last_not_of(" \t\n");
    area.name = first == std::string::npos ? std::string() : raw_name.substr(first, last - first + 1);
    OwnedVariant extents(call(bus, name.c_str(), path.c_str(), "org.a11y.atspi.Component", "GetExtents",
                              g_variant_new("(u)", 0u), "((iiii))", limit));
    if (extents.p) g_variant_get(extents.p, "((iiii))", &area.x, &area.y, &area.w, &area.h);
    OwnedVariant states(
        call(bus, name.c_str(), path.c_str(), "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)", limit));
    if (states.p) {
        GVariantIter* iter = nullptr;
        g_variant_get(states.p, "(au)", &iter);
        guint32 word = 0;
        // The states come as 32-bit words, where state n is bit n % 32 of word n / 32. State 37,
        // for example, would be bit 5 of word 1. Only the word with the showing bit is looked at.
        for (int i = 0; g_variant_iter_next(iter, "u", &word); ++i) {
            constexpr unsigned showing_bit = ATSPI_STATE_SHOWING;
            if (i == showing_bit / 32) area.showing = (word >> (showing_bit % 32) & 1u) != 0;
        }
        g_variant_iter_free(iter);
    }
    out.push_back(std::move(area));
    if (const auto kids = children(bus, name, path, limit)) {
        for (const auto& [child_name, child_path] : *kids)
            read_tree(bus, child_name, child_path, depth + 1, limit, out);
    }
}

}  // namespace

// An empty result can mean an unreachable bus, an unknown pid or an application not registered
// yet. Callers that need to tell these apart have to use accessible_window_names.
std::vector<AccessibleArea> accessibles_of(std::uint32_t pid, std::chrono::milliseconds limit) {
    const auto address = accessibility_bus(limit);
    if (!address) return {};
    Connection bus;
    if (!connect(bus, address->c_str())) return {};
    const auto application = application_of(bus.p, pid, limit);
    if (!application) return {};
    std::vector<AccessibleArea> out;
    read_tree(bus.p, application->first, application->second, 0, limit, out);
    return out;
}

std::optional<AccessibleArea> wait_for_accessible(std::uint32_t pid, const std::string& role, const std::string& name,
                                                  std::chrono::milliseconds timeout) {
    // The whole tree is read anew about every 100 ms, since elements come and go while a program
    // builds its window. Role and trimmed name must match exactly, and an element that is not
    // showing or has no size yet is passed over. None is returned on timeout.
    std::optional<AccessibleArea> found;
    (void)eventually(
        [&] {
            for (const auto& area : accessibles_of(pid)) {
                if (area.role == role && area.name == name && area.showing && area.w > 0 && area.h > 0) {
                    found = area;
                    return true;
                }
            }
            return false;
        },
        timeout, 100ms);
    return found;
}

// None means that the names could not be read, an empty list that the application has no windows.
// A test that expects a window to be gone can thus tell that from a bus that did not answer.
std::optional<std::vector<std::string>> accessible_window_names(std::uint32_t pid, std::chrono::milliseconds limit) {
    const auto address = accessibility_bus(limit);
    if (!address) return std::nullopt;
    Connection bus;
    if (!connect(bus, address->c_str())) return std::nullopt;
    const auto applications = children(bus.p, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", limit);
    if (!applications) return std::nullopt;
    for (const auto& [name, path] : *applications) {
        OwnedVariant owner(call(bus.p, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)", limit));
        guint32 owner_pid = 0;
        if (owner.p) g_variant_get(owner.p, "(u)", &owner_pid);
        if (owner_pid != pid) continue;
        const auto frames = children(bus.p, name, path, limit);
        if (!frames) return std::nullopt;
        std::vector<std::string> names;
        for (const auto& [frame_name, frame_path] : *frames) {
            OwnedVariant reply(call(bus.p, frame_name.c_str(), frame_path.c_str(), "org.freedesktop.DBus.Properties",
                                    "Get", g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)", limit));
            // One unreadable window discards the whole answer, because a shorter list would look
            // as if that window did not exist.
            if (!reply.p) return std::nullopt;
            GVariant* value = nullptr;
            g_variant_get(reply.p, "(v)", &value);
            OwnedVariant owned(value);
            // A name that is not a string still takes its place as an empty entry, so the list has
            // as many entries as there are windows.
            names.emplace_back(g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr)
                                                                                  : "");
        }
        return names;
    }
    return std::nullopt;
}

}  // namespace quorvane::test::x11
