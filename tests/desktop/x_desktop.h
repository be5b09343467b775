// The X desktop the desktop program runs on, as a test sees it: the window manager's list of
// client windows, synthetic keyboard and mouse input through XTest, and screenshots. Needs
// DISPLAY (scripts/desktop-session provides one).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/wait.h"

typedef struct _XDisplay Display;

namespace quorvane::test {

using namespace std::chrono_literals;

struct XRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct XClientWindow {
    unsigned long id = 0;
    std::string title;
    int pid = 0;
    XRect frame;            // the client area on the screen
    XRect outer;            // with the window manager's frame around it (title bar and borders)
    bool viewable = false;  // mapped and at least partly on the screen
    bool hidden = false;    // minimized (without a window manager: unmapped)
    bool above = false;     // always on top
    bool skip_taskbar = false;
    bool focused = false;
    // No window manager handles it (the program's overlays).
    bool override_redirect = false;
    std::string type;  // the first _NET_WM_WINDOW_TYPE atom
    std::string wm_class;
    std::vector<std::string> state;  // _NET_WM_STATE atoms
    int depth = 0;
};

class XDesktop {
  public:
    XDesktop();  // fails the test (and throws) when DISPLAY cannot be opened
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    [[nodiscard]] XRect screen() const;
    // The screen's XRandR monitors, the primary first, then from left to right.
    [[nodiscard]] std::vector<XRect> monitors() const;
    // The window manager's client windows, bottom first, then the windows it does not handle
    // (override-redirect, or all of them when no window manager runs).
    [[nodiscard]] std::vector<XClientWindow> clients();
    // Waits until some client window satisfies `match`; none after the timeout.
    std::optional<XClientWindow> wait_for_window(const std::function<bool(const XClientWindow&)>& match,
                                                 std::chrono::milliseconds timeout = patience);
    // Waits until no client window satisfies `match`.
    bool wait_until_gone(const std::function<bool(const XClientWindow&)>& match,
                         std::chrono::milliseconds timeout = patience);

    // Presses the keys in order and releases them in reverse ("Control_L", "Shift_L", "3").
    void press_chord(const std::vector<std::string>& keysyms);
    void tap_key(const std::string& keysym);
    [[nodiscard]] bool num_lock_on();
    // Types the text's letters, digits and spaces key by key (Shift for capitals).
    void type_text(const std::string& text);
    // A click as a person makes one when `held` is given: the button held down that long (a
    // menu item acts on the release).
    void click(int x, int y, std::chrono::milliseconds held = 0ms);
    // A click whose button stays down until `taken` holds (at most `timeout`): on what acts on the
    // release, held until the program that records it has seen the press through.
    void click_held_until(int x, int y, const std::function<bool()>& taken, std::chrono::milliseconds timeout);
    void move_pointer(int x, int y);
    // Presses the left button at `from`, moves to `to` in a few steps and releases it there.
    void drag(int from_x, int from_y, int to_x, int to_y);
    // Asks the window manager to make the client window the active one, as a task bar does
    // (without one: raises it and gives it the input focus).
    void activate(unsigned long window);
    // Moves a client window's top left corner to (x, y), through the window manager if one runs.
    void move_window(unsigned long window, int x, int y);
    // Minimizes a client window as a user would (through the window manager; without one it is
    // unmapped).
    void minimize(unsigned long window);

    // Asks the window manager to maximize a client window, as its title bar's button does.
    void maximize(unsigned long window);
    // Whether a window manager runs (scripts/desktop-session --bare starts none).
    [[nodiscard]] bool window_manager() const;

    // The X resources programs read at start (Xft.dpi and the like), as xrdb sets them.
    [[nodiscard]] std::string resources();
    void set_resources(const std::string& text);

    // The screen's pixels inside `area`, RGBA rows from the top; empty when unreadable.
    [[nodiscard]] std::vector<std::uint8_t> pixels(const XRect& area);
    // A window's own pixels inside `area` (in the window's coordinates), RGBA rows from the top,
    // the alpha of a transparent window's: what it has painted, whatever is beneath it. Empty
    // when the window is not mapped or the area not inside it.
    [[nodiscard]] std::vector<std::uint8_t> window_pixels(unsigned long window, const XRect& area);
    // Waits until `area` shows more than one colour (a page has painted into it).
    bool wait_until_painted(const XRect& area, std::chrono::milliseconds timeout = patience);
    // Waits until `area` shows other pixels than `before`.
    bool wait_until_changed(const XRect& area, const std::vector<std::uint8_t>& before,
                            std::chrono::milliseconds timeout = 30s);
    // Waits until the window is painted and it and its place stay the same for a moment
    // (animations and moves have ended); the window as it is then.
    std::optional<XClientWindow> wait_until_still(unsigned long window, std::chrono::milliseconds timeout = patience);
    // The window, once still, as a PNG file; false when it never came to rest.
    bool screenshot_window(unsigned long window, const std::filesystem::path& file);
    // The screen's pixels inside `area` as a PNG file.
    void screenshot(const XRect& area, const std::filesystem::path& file);

  private:
    Display* display_ = nullptr;
};

// Where screenshots for a person to look at go: $QUORVANE_DESKTOP_SCREENSHOTS, else
// "desktop-screenshots" in the working folder.
[[nodiscard]] std::filesystem::path screenshot_folder();

}  // namespace quorvane::test
