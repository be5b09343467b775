#pragma once

// One connection to the X server, used by one thread at a time (callers hold `lock()`), with the
// protocol errors of its requests caught instead of ending the process: X reports an error
// asynchronously, so a caller syncs and then asks `take_error()`.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os/os_error.h"
#include "os/x11/x11_xlib.h"

namespace quorvane::os::x11 {

class X11Connection {
  public:
    // The display named by DISPLAY (or `name`); an error when it cannot be opened.
    [[nodiscard]] static std::expected<std::unique_ptr<X11Connection>, OsError> open(const char* name = nullptr);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    [[nodiscard]] Display* display() const { return display_; }
    [[nodiscard]] ::Window root() const { return DefaultRootWindow(display_); }
    [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    // An interned atom.
    [[nodiscard]] Atom atom(const char* name);
    // Syncs with the server and answers the first protocol error since the last call, if any.
    [[nodiscard]] std::optional<OsError> take_error(std::string_view call);

  private:
    explicit X11Connection(Display* display);
    static int on_error(Display* display, XErrorEvent* event);

    Display* display_;
    std::mutex mutex_;
    std::optional<XErrorEvent> error_;
};

// A window property read in one go: its type, format and items. Empty when absent or on error.
struct Property {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    std::string bytes;  // count items of format/8 bytes each (format 32 items are longs)

    [[nodiscard]] bool empty() const { return count == 0; }
    [[nodiscard]] std::optional<unsigned long> cardinal(unsigned long index = 0) const;
};

[[nodiscard]] Property read_property(X11Connection& connection, ::Window window, Atom property,
                                     Atom type = AnyPropertyType);

}  // namespace quorvane::os::x11
