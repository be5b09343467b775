/*
 * Reads and drives a live X11 session for desktop tests over one Xlib connection, which the
 * constructor opens and the destructor closes. Window state is gathered afresh from server
 * properties and attributes by clients(); the waiting methods poll that list, or the pixels on the
 * screen, until a condition holds or time runs out. Input goes out as XTest events, while
 * activating and minimizing go through the window manager if one runs and straight to the X server
 * if not. Screenshots take their bytes from pixels(), which clips to the screen, and then pass the
 * PNG encoder. Xlib buffers requests, so methods that send input or change windows finish with
 * XSync.
 */
#include "desktop/x_desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "kit/wait.h"
#include "screenshot/image_codecs.h"
#include "support/environment.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace quorvane::test {

namespace {

// Empty when the property is missing, has another type or cannot be read, so callers test for
// emptiness and not for an error. At most 4096 values are read.
std::vector<unsigned long> property_ids(Display* d, Window w, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        // Xlib hands over format 32 items as an array of unsigned long, even where a long has 64
        // bits, hence the cast to that type and not to a 32-bit one.
        if (format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            out.assign(values, values + count);
        }
        // Xlib allocates the buffer whatever the format is, so it is freed outside the format
        // check.
        XFree(data);
    }
    return out;
}

// The text's bytes as stored, without conversion. Any type is accepted because window text may be
// a plain STRING or UTF8_STRING. The length counts 32-bit units, so 4096 allows 16384 bytes.
std::string property_text(Display* d, Window w, const char* name) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, AnyPropertyType, &actual, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        if (format == 8) out.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return out;
}

int error_handler(Display*, XErrorEvent*) { return 0; }  // windows come and go while listed

// Whether a window manager runs: some client redirects the root window's structure requests.
bool window_manager_runs(Display* d) {
    // all_event_masks joins what all clients have selected on the root, and X lets one client at a
    // time select the redirect, so the bit shows that somebody holds that role.
    XWindowAttributes root{};
    return XGetWindowAttributes(d, DefaultRootWindow(d), &root) != 0 &&
           (root.all_event_masks & SubstructureRedirectMask) != 0;
}

// An image's pixels as RGBA, the image freed; opaque unless the image carries alpha.
std::vector<std::uint8_t> take_rgba(XImage* image, bool with_alpha) {
    // XGetImage gives null when the read fails; callers see that as an empty vector.
    if (image == nullptr) return {};
    std::vector<std::uint8_t> out(static_cast<std::size_t>(image->width) * image->height * 4);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            auto* rgba = &out[(static_cast<std::size_t>(y) * image->width + x) * 4];
            // The shifts are fixed, so this expects red, green and blue in bits 16, 8 and 0. With
            // such masks the pixel 0x80ff4020 becomes 255, 64, 32, and 128 for alpha if with_alpha
            // is set.
            rgba[0] = static_cast<std::uint8_t>((pixel & image->red_mask) >> 16);
            rgba[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> 8);
            rgba[2] = static_cast<std::uint8_t>(pixel & image->blue_mask);
            rgba[3] = with_alpha ? static_cast<std::uint8_t>(pixel >> 24) : 255;
        }
    }
    // Frees the pixel data along with the structure, so the caller's pointer is dead after this.
    XDestroyImage(image);
    return out;
}

}  // namespace

XDesktop::XDesktop() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        // Recorded before the throw so that the test report says how to get a display. ASSERT
        // macros cannot be used here, as they return from the function and a constructor has no
        // such return.
        ADD_FAILURE() << "cannot open the X display; run the desktop tests in scripts/desktop-session";
        throw std::runtime_error("no X display");
    }
    // Takes effect for the whole process. Xlib's default handler would end the program at the
    // first error, such as a request about a window that has just closed; with this one the
    // failing call reports it through its result.
    XSetErrorHandler(error_handler);
}

XDesktop::~XDesktop() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

// Xlib answers from what it recorded about the screen, without asking the server, so calling this
// for each window in clients() costs little.
XRect XDesktop::screen() const {
    const int s = DefaultScreen(display_);
    return {0, 0, DisplayWidth(display_, s), DisplayHeight(display_, s)};
}

std::vector<XRect> XDesktop::monitors() const {
    int count = 0;
    // True leaves out monitors that are not active.
    XRRMonitorInfo* info = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
    std::vector<std::pair<bool, XRect>> listed;
    for (int i = 0; i < count; ++i)
        listed.push_back({info[i].primary != 0, {info[i].x, info[i].y, info[i].width, info[i].height}});
    if (info != nullptr) XRRFreeMonitors(info);
    // A primary monitor at x 1920 beside others at 0 and 3840 gives the order 1920, 0, 3840.
    // Monitors with the same x keep the server's order, which is why the sort is stable.
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first : a.second.x < b.second.x;
    });
    std::vector<XRect> out;
    for (const auto& [primary, rect] : listed) out.push_back(rect);
    return out;
}

// The snapshot comes from many separate requests, so a window can vanish halfway through. One
// whose attributes can no longer be read is left out; one that goes later keeps the defaults for
// whatever could not be read.
std::vector<XClientWindow> XDesktop::clients() {
    const Window root = DefaultRootWindow(display_);
    const auto active = property_ids(display_, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    Window input_focus = None;
    int revert = 0;
    XGetInputFocus(display_, &input_focus, &revert);
    // The window manager's clients, then the windows no window manager handles (override-redirect
    // overlays, or every top-level window when none runs), bottom first.
    std::vector<unsigned long> ids = property_ids(display_, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    // xfwm4 keeps only the list in mapping order.
    if (ids.empty()) ids = property_ids(display_, root, "_NET_CLIENT_LIST", XA_WINDOW);
    // Decided by the client list and not by window_manager_runs(): a window manager that lists no
    // clients is treated here like none at all.
    const bool managed = !ids.empty();
    std::vector<unsigned long> unmanaged;
    Window root_return = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    // The server lists children from the bottom of the stack to the top, which gives the unmanaged
    // windows their order.
    if (XQueryTree(display_, root, &root_return, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display_, children[i], &attributes) == 0) continue;
            // Under a window manager the other children of the root are its frames or clients it
            // has already listed, so taking them too would add strangers or duplicates.
            if (managed && !attributes.override_redirect) continue;
            // Top-level windows that declare no process are dropped; clients also create helper
            // windows under the root.
            if (property_ids(display_, children[i], "_NET_WM_PID", XA_CARDINAL).empty()) continue;
            unmanaged.push_back(children[i]);
        }
        if (children != nullptr) XFree(children);
    }
    ids.insert(ids.end(), unmanaged.begin(), unmanaged.end());
    std::vector<XClientWindow> out;
    for (unsigned long id : ids) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, id, &attributes) == 0) continue;
        XClientWindow window;
        window.id = id;
        window.title = property_text(display_, id, "_NET_WM_NAME");
        const auto pid = property_ids(display_, id, "_NET_WM_PID", XA_CARDINAL);
        window.pid = pid.empty() ? 0 : static_cast<int>(pid[0]);
        int x = 0, y = 0;
        Window child = None;
        // The position in the attributes is relative to the parent, which may be the window
        // manager's frame, so the window's own origin is translated to root coordinates.
        XTranslateCoordinates(display_, id, root, 0, 0, &x, &y, &child);
        window.frame = {x, y, attributes.width, attributes.height};
        // Left, right, top, bottom.
        const auto extents = property_ids(display_, id, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        // Stands as it is when no frame extents are published, as for windows without a frame.
        window.outer = window.frame;
        if (extents.size() == 4) {
            const auto at = [&](std::size_t i) { return static_cast<int>(extents[i]); };
            // A client area of 800x600 at (105, 130) with extents 5, 5, 30, 5 gives an outer
            // rectangle of 810x635 at (100, 100).
            window.outer = {x - at(0), y - at(2), attributes.width + at(0) + at(1), attributes.height + at(2) + at(3)};
        }
        // In sight: mapped and at least partly on the screen (a window mapped far off it is not).
        const XRect on = screen();
        // The edges are exclusive: a window 800 wide at x -800 is out of sight, while at -799 one
        // column of it still shows.
        window.viewable = attributes.map_state == IsViewable && x < on.x + on.width && x + attributes.width > on.x &&
                          y < on.y + on.height && y + attributes.height > on.y;
        window.override_redirect = attributes.override_redirect != 0;
        window.depth = attributes.depth;
        // States arrive as atoms and are turned into names here. This has to come before the flags
        // below, which are looked up in the finished list.
        for (unsigned long atom : property_ids(display_, id, "_NET_WM_STATE", XA_ATOM)) {
            char* name = XGetAtomName(display_, atom);
            if (name == nullptr) continue;
            window.state.emplace_back(name);
            XFree(name);
        }
        const auto has = [&](std::string_view name) {
            return std::find(window.state.begin(), window.state.end(), name) != window.state.end();
        };
        // Without a window manager a minimized window is one taken off the screen.
        window.hidden = managed ? has("_NET_WM_STATE_HIDDEN") : attributes.map_state != IsViewable;
        window.above = has("_NET_WM_STATE_ABOVE");
        window.skip_taskbar = has("_NET_WM_STATE_SKIP_TASKBAR");
        const auto type = property_ids(display_, id, "_NET_WM_WINDOW_TYPE", XA_ATOM);
        // A window lists its types in order of preference, so the first is the one it wants most.
        if (!type.empty()) {
            if (char* name = XGetAtomName(display_, type[0]); name != nullptr) {
                window.type = name;
                XFree(name);
            }
        }
        // Unmanaged windows have the focus a window manager would show as active.
        window.focused = managed && !window.override_redirect ? !active.empty() && active[0] == id : input_focus == id;
        // On success both strings belong to the caller, so the instance name is freed as well
        // although the class alone is kept.
        XClassHint hint{};
        if (XGetClassHint(display_, id, &hint) != 0) {
            if (hint.res_class != nullptr) window.wm_class = hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        out.push_back(std::move(window));
    }
    return out;
}

// Runs `match` on a fresh list at each poll. The list goes from bottom to top, managed windows
// first, so if several match, the first in that order is returned.
std::optional<XClientWindow> XDesktop::wait_for_window(const std::function<bool(const XClientWindow&)>& match,
                                                       std::chrono::milliseconds timeout) {
    std::optional<XClientWindow> found;
    (void)test::eventually(
        [&] {
            for (const auto& window : clients()) {
                if (!match(window)) continue;
                // Copied, because the list itself ends with this loop.
                found = window;
                return true;
            }
            return false;
        },
        timeout, 20ms);
    return found;
}

// An empty list satisfies this, so a window that has not appeared yet counts as gone. Wait for the
// window first if its closing is what matters.
bool XDesktop::wait_until_gone(const std::function<bool(const XClientWindow&)>& match,
                               std::chrono::milliseconds timeout) {
    return test::eventually(
        [&] {
            const auto all = clients();
            return std::none_of(all.begin(), all.end(), match);
        },
        timeout, 20ms);
}

// The names are all turned into key codes before the first key goes down. Modifiers have to come
// first: {"Control_L", "3"} presses Control, then 3, and releases 3 before Control.
void XDesktop::press_chord(const std::vector<std::string>& keysyms) {
    std::vector<KeyCode> codes;
    for (const auto& name : keysyms) {
        const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(name.c_str()));
        EXPECT_NE(code, 0) << "no key code for " << name;
        codes.push_back(code);
    }
    // XTest's last argument is a delay in milliseconds; CurrentTime is 0, so the events follow
    // without a pause.
    for (KeyCode code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    XSync(display_, False);
}

void XDesktop::tap_key(const std::string& keysym) { press_chord({keysym}); }

bool XDesktop::num_lock_on() {
    // Bit 0 is the first indicator, so the mask 2 picks the second: a state of 3 gives true, a
    // state of 1 gives false.
    unsigned state = 0;
    XkbGetIndicatorState(display_, XkbUseCoreKbd, &state);
    // Num Lock is the second indicator of the core keyboard.
    return (state & 2U) != 0;
}

void XDesktop::type_text(const std::string& text) {
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    for (const char c : text) {
        const bool capital = c >= 'A' && c <= 'Z';
        // Letters and digits are their own keysym names, but a space has to be spelled out. "K" is
        // looked up as "k", and Shift around the key press makes it the capital.
        const std::string name = c == ' ' ? "space" : std::string(1, capital ? static_cast<char>(c - 'A' + 'a') : c);
        const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(name.c_str()));
        EXPECT_NE(code, 0) << "no key for '" << c << "'";
        if (capital) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (capital) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
        XSync(display_, False);
    }
}

// The pointer moves first, so that the press lands at (x, y). The screen number -1 means the one
// the pointer is on.
void XDesktop::click(int x, int y, std::chrono::milliseconds held) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    if (held > 0ms) {
        // Without this the press could wait in Xlib's buffer through the sleep and reach the
        // server together with the release, and the button would not have been held at all.
        XSync(display_, False);
        std::this_thread::sleep_for(held);
    }
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

void XDesktop::click_held_until(int x, int y, const std::function<bool()>& taken, std::chrono::milliseconds timeout) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    // The press must have reached the server before `taken` is polled, since `taken` may depend on
    // it.
    XSync(display_, False);
    (void)test::eventually(taken, timeout);
    // Sent even if `taken` did not hold in time, so that the button does not stay down for
    // whatever follows. The caller is not told which of the two happened.
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

// Asks the server for the property instead of using XResourceManagerString, which keeps the text
// from when the connection was opened and would miss a later set_resources().
std::string XDesktop::resources() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 8) {
        out.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    return out;
}

// Replaces the whole text. An empty text removes the property, and resources() reads a missing
// property as empty, so a test can save the value, change it and put it back even if there was
// none.
void XDesktop::set_resources(const std::string& text) {
    if (text.empty()) {
        XDeleteProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER);
    } else {
        XChangeProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    }
    XSync(display_, False);
}

void XDesktop::move_pointer(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
}

void XDesktop::drag(int from_x, int from_y, int to_x, int to_y) {
    XTestFakeMotionEvent(display_, -1, from_x, from_y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
    constexpr int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        // A pointer that moves as a hand does: the page sees each step as its own move.
        std::this_thread::sleep_for(20ms);
        // Multiplying before dividing makes the last step land exactly on the target: from 100 to
        // 130 the pointer goes through 103, 107, 111, 115, 118, 122, 126 and 130.
        XTestFakeMotionEvent(display_, -1, from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps,
                             CurrentTime);
        XSync(display_, False);
    }
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

void XDesktop::activate(unsigned long window) {
    if (!window_manager_runs(display_)) {
        // What a window manager would do: raise it and give it the keys.
        XRaiseWindow(display_, window);
        // The server refuses the focus for a window that is not viewable; the installed error
        // handler swallows that and the focus stays where it was.
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XSync(display_, False);
        return;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the window manager does not second-guess it
    event.xclient.data.l[1] = CurrentTime;
    // Sent to the root, with the masks a window manager selects there; the window meant is named
    // inside the event. XSync makes sure the server has the message, not that the window manager
    // has acted, so callers must wait for the result through clients().
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
}

// For a managed window the server passes the move to the window manager as a request, so the new
// place may show a little after this returns. An override-redirect window is moved directly.
void XDesktop::move_window(unsigned long window, int x, int y) {
    XMoveWindow(display_, window, x, y);
    XSync(display_, False);
}

void XDesktop::minimize(unsigned long window) {
    // Without a window manager nothing iconifies: the window is taken off the screen.
    if (!window_manager_runs(display_))
        XUnmapWindow(display_, window);
    else
        XIconifyWindow(display_, window, DefaultScreen(display_));
    // Either way clients() reports the window as hidden: by its _NET_WM_STATE_HIDDEN atom if the
    // window manager sets one, or by its being unmapped where none runs.
    XSync(display_, False);
}

bool XDesktop::window_manager() const { return window_manager_runs(display_); }

// Names both directions in one message, so the window grows in height and width together. Without
// a window manager nobody acts on it and the window keeps its size.
void XDesktop::maximize(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // add
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    event.xclient.data.l[2] = static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    event.xclient.data.l[3] = 2;  // from a pager, as a task bar's menu asks
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
}

std::vector<std::uint8_t> XDesktop::pixels(const XRect& wanted) {
    // The part on the screen.
    const XRect whole = screen();
    XRect area = wanted;
    area.x = std::max(wanted.x, 0);
    area.y = std::max(wanted.y, 0);
    // Uses the corner already clipped: a width of 100 wanted from x -10 leaves 90 from x 0. The
    // result can thus be smaller than asked for, and an area wholly off the screen ends up with no
    // width or height.
    area.width = std::min(wanted.x + wanted.width, whole.width) - area.x;
    area.height = std::min(wanted.y + wanted.height, whole.height) - area.y;
    if (area.width <= 0 || area.height <= 0) return {};
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    return take_rgba(image, false);
}

// Refuses an area that reaches outside the window instead of clipping it, so a result has the size
// asked for.
std::vector<std::uint8_t> XDesktop::window_pixels(unsigned long window, const XRect& area) {
    XWindowAttributes attributes;
    // The server answers an image request for an unmapped window with an error, so that case is
    // sorted out first.
    if (XGetWindowAttributes(display_, window, &attributes) == 0 || attributes.map_state != IsViewable) return {};
    if (area.x < 0 || area.y < 0 || area.width <= 0 || area.height <= 0 || area.x + area.width > attributes.width ||
        area.y + area.height > attributes.height)
        return {};
    // A window that a compositor redirects reads as its own contents, wherever it is.
    XImage* image = XGetImage(display_, window, area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    // A depth of 32 has an alpha byte on top; at a depth of 24 that byte is mere padding, so the
    // pixels are made opaque.
    return take_rgba(image, attributes.depth == 32);
}

bool XDesktop::wait_until_painted(const XRect& area, std::chrono::milliseconds timeout) {
    return test::eventually(
        [&] {
            const auto image = pixels(area);
            // Compares red, green and blue of each pixel with the first one's, from the second
            // pixel on, and leaves alpha out. An empty read has nothing to compare and counts as
            // not painted yet.
            for (std::size_t i = 4; i + 4 <= image.size(); i += 4) {
                if (!std::equal(image.begin() + static_cast<std::ptrdiff_t>(i),
                                image.begin() + static_cast<std::ptrdiff_t>(i) + 3, image.begin())) {
                    return true;
                }
            }
            return false;
        },
        timeout, 50ms);
}

// `before` should come from pixels() for the same area: the sizes are compared too, so an image of
// another area would count as a change at once.
bool XDesktop::wait_until_changed(const XRect& area, const std::vector<std::uint8_t>& before,
                                  std::chrono::milliseconds timeout) {
    return test::eventually([&] { return pixels(area) != before; }, timeout, 50ms);
}

std::optional<XClientWindow> XDesktop::wait_until_still(unsigned long id, std::chrono::milliseconds timeout) {
    // Success takes two equal rounds with a 400ms pause between them, and the time is checked
    // after the pause. A timeout of 400ms or less therefore cannot succeed, and a longer one may
    // be overrun by about one round.
    const auto end = std::chrono::steady_clock::now() + timeout;
    const auto find = [&]() -> std::optional<XClientWindow> {
        for (auto& window : clients()) {
            if (window.id == id) return window;
        }
        return std::nullopt;
    };
    std::optional<XClientWindow> before;
    std::vector<std::uint8_t> before_pixels;
    do {
        auto now = find();
        // A window that has gone ends the wait at once, without using up the timeout.
        if (!now) return std::nullopt;
        // Empty when the window lies wholly off the screen; such a round does not count as
        // painted.
        auto now_pixels = pixels(now->frame);
        const bool painted =
            std::any_of(now_pixels.begin(), now_pixels.end(), [&](std::uint8_t v) { return v != now_pixels.front(); });
        if (painted && before && before->frame.x == now->frame.x && before->frame.y == now->frame.y &&
            before->frame.width == now->frame.width && before->frame.height == now->frame.height &&
            before_pixels == now_pixels) {
            return now;
        }
        // Both are moved from here, so nothing after this in the round may read them.
        before = std::move(now);
        before_pixels = std::move(now_pixels);
        // Still means the same across a pause of real time: long enough for a repaint to show.
        std::this_thread::sleep_for(400ms);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

// Saves the client area without the window manager's frame. The result tells whether the window
// came to rest; trouble with reading or encoding shows up as failed assertions in screenshot().
bool XDesktop::screenshot_window(unsigned long id, const std::filesystem::path& file) {
    const auto window = wait_until_still(id);
    if (!window) return false;
    screenshot(window->frame, file);
    return true;
}

void XDesktop::screenshot(const XRect& wanted, const std::filesystem::path& file) {
    // The same clipping as in pixels(), repeated because that returns bytes without their size,
    // and the image needs the width and height that match them.
    const XRect whole = screen();
    XRect area = wanted;
    area.x = std::max(wanted.x, 0);
    area.y = std::max(wanted.y, 0);
    area.width = std::min(wanted.x + wanted.width, whole.width) - area.x;
    area.height = std::min(wanted.y + wanted.height, whole.height) - area.y;
    auto image = pixels(area);
    // A failed ASSERT leaves this method and marks the test failed, but the caller carries on.
    ASSERT_FALSE(image.empty()) << file << ": the screen could not be read at " << area.width << "x" << area.height
                                << "+" << area.x << "+" << area.y;
    auto rgba = os::RgbaImage::from_pixels(static_cast<std::uint32_t>(area.width),
                                           static_cast<std::uint32_t>(area.height), std::move(image));
    ASSERT_TRUE(rgba.has_value()) << rgba.error();
    auto png = screenshot::encode_png(*rgba);
    ASSERT_TRUE(png.has_value()) << png.error();
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete when this
    // returns. An existing file is overwritten.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

std::filesystem::path screenshot_folder() {
    const auto folder = support::environment_setting("QUORVANE_DESKTOP_SCREENSHOTS");
    // A setting that is present but empty counts as not set.
    return folder && !folder->empty() ? std::filesystem::path(*folder) : std::filesystem::path("desktop-screenshots");
}

}  // namespace quorvane::test
