// What the tests of the X11 facilities share: the desktop they run on (scripts/desktop-session
// gives each run its own Xvfb, D-Bus session, openbox and xcompmgr), the test GTK application,
// plain X windows of one colour, and waiting for the desktop to catch up.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Before Xlib, whose macros (None, Bool, Status) would break it.
#include "support/json.h"

#include "kit/program.h"
#include "kit/temp_dir.h"
#include "kit/wait.h"
#include "os/x11/x11_xlib.h"

namespace quorvane::test::x11 {

using namespace std::chrono_literals;

// Runs a shell command; its exit status.
int run(const std::string& command);

struct ButtonRect {
    std::string name;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    [[nodiscard]] int centre_x() const { return x + w / 2; }
    [[nodiscard]] int centre_y() const { return y + h / 2; }
};

// The test GTK application (quorvane-test-buttons) in a process of its own, on screen.
class ButtonApp {
  public:
    ButtonApp(const std::string& title, int x, int y, const std::string& buttons = "Save,Open");
    [[nodiscard]] bool ready() const { return window_ != 0; }
    [[nodiscard]] ::Window window() const { return window_; }
    [[nodiscard]] std::uint32_t pid() const { return pid_; }
    [[nodiscard]] const std::vector<ButtonRect>& buttons() const { return buttons_; }
    // The names of the buttons clicked so far, in order.
    [[nodiscard]] std::vector<std::string> clicked() const;

  private:
    TempDir dir_;
    UserEnvironment user_;
    Program program_;
    ::Window window_ = 0;
    std::uint32_t pid_ = 0;
    std::vector<ButtonRect> buttons_;
};

// mousepad, the desktop's text editor (a GTK application with a menu bar), in a process of its
// own with folders of its own.
class TextEditor {
  public:
    TextEditor();
    [[nodiscard]] std::uint32_t pid() const { return static_cast<std::uint32_t>(program_.pid()); }
    [[nodiscard]] bool running() { return program_.running(); }

  private:
    TempDir dir_;
    UserEnvironment user_;
    Program program_;
};

// An accessible element as an assistive program reads it over AT-SPI: its role's name ("menu
// item"), its name trimmed, its place on the screen and whether it is showing.
struct AccessibleArea {
    std::string role;
    std::string name;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool showing = false;
    [[nodiscard]] int centre_x() const { return x + w / 2; }
    [[nodiscard]] int centre_y() const { return y + h / 2; }
};

// Every accessible of a process, its whole tree read without regard to places, parents first.
// Empty when the accessibility bus or the process does not answer.
[[nodiscard]] std::vector<AccessibleArea> accessibles_of(std::uint32_t pid, std::chrono::milliseconds call_limit = 5s);
// Waits until the process has a showing accessible of that role and name on the screen.
[[nodiscard]] std::optional<AccessibleArea> wait_for_accessible(std::uint32_t pid, const std::string& role,
                                                                const std::string& name,
                                                                std::chrono::milliseconds timeout = patience);

// A window of the test process: one colour, override-redirect (placed exactly, no frame) unless
// `managed`.
class ColourWindow {
  public:
    ColourWindow(int x, int y, unsigned width, unsigned height, unsigned long rgb, bool managed = false);
    ~ColourWindow();
    ColourWindow(const ColourWindow&) = delete;
    ColourWindow& operator=(const ColourWindow&) = delete;
    [[nodiscard]] ::Window window() const { return window_; }
    [[nodiscard]] Display* display() const { return display_; }
    void resize(unsigned width, unsigned height);
    void unmap();
    // Unmaps the window and maps it again once the screen shows it gone.
    void remap();

  private:
    Display* display_;
    unsigned long rgb_;
    ::Window window_;
};

// Whether DISPLAY names an X server (the tests run only inside a desktop session).
[[nodiscard]] bool have_display();

// What an assistive program reads of a process over AT-SPI, on a connection of its own: the
// names of the process's top-level accessibles (its windows). None when the accessibility bus,
// its registry or the process does not answer within `call_limit` per call, or when the process
// is not registered with the registry.
[[nodiscard]] std::optional<std::vector<std::string>> accessible_window_names(
    std::uint32_t pid, std::chrono::milliseconds call_limit = 5s);

}  // namespace quorvane::test::x11

namespace quorvane::test::x11 {
// The screen's RGBA pixels of a root rectangle as this test reads them (XGetImage), beside the
// facility under test.
[[nodiscard]] std::vector<std::uint8_t> screen_pixels(int x, int y, unsigned width, unsigned height);
// The window's bounding shape as the server holds it: x, y, width, height per rectangle, sorted.
[[nodiscard]] std::vector<std::array<int, 4>> shape_rectangles(::Window window);
}  // namespace quorvane::test::x11
