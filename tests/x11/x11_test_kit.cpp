#include "x11/x11_test_kit.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <tuple>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace quorvane::test::x11 {

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
      program_(Program::start(QUORVANE_TEST_BUTTONS_BINARY, user_,
                              {"--title", title, "--at", std::to_string(x) + "," + std::to_string(y), "--buttons",
                               buttons})) {
    nlohmann::json report;
    (void)eventually([&] {
        std::istringstream lines(program_.standard_output());
        for (std::string line; std::getline(lines, line);) {
            auto parsed = nlohmann::json::parse(line, nullptr, false);
            if (parsed.is_object() && parsed.contains("window")) {
                report = std::move(parsed);
                return true;
            }
        }
        return false;
    }, 20s);
    if (report.is_null()) return;
    window_ = report.at("window").get<::Window>();
    pid_ = report.at("pid").get<std::uint32_t>();
    for (const auto& b : report.at("buttons"))
        buttons_.push_back({b.at("name"), b.at("x"), b.at("y"), b.at("w"), b.at("h")});
}

std::vector<std::string> ButtonApp::clicked() const {
    std::vector<std::string> out;
    std::istringstream lines(program_.standard_output());
    for (std::string line; std::getline(lines, line);) {
        const auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.contains("clicked")) out.push_back(parsed.at("clicked"));
    }
    return out;
}

ColourWindow::ColourWindow(int x, int y, unsigned width, unsigned height, unsigned long rgb, bool managed)
    : display_(XOpenDisplay(nullptr)) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = rgb;
    attributes.override_redirect = managed ? False : True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 24, InputOutput,
                            DefaultVisual(display_, DefaultScreen(display_)), CWBackPixel | CWOverrideRedirect,
                            &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
}

ColourWindow::~ColourWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

void ColourWindow::resize(unsigned width, unsigned height) {
    XResizeWindow(display_, window_, width, height);
    XSync(display_, False);
}

void ColourWindow::remap() {
    XUnmapWindow(display_, window_);
    XMapRaised(display_, window_);
    XSync(display_, False);
}

void ColourWindow::unmap() {
    XUnmapWindow(display_, window_);
    XSync(display_, False);
}

}  // namespace quorvane::test::x11

namespace quorvane::test::x11 {

std::vector<std::uint8_t> screen_pixels(int x, int y, unsigned width, unsigned height) {
    Display* display = XOpenDisplay(nullptr);
    std::vector<std::uint8_t> out;
    if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap)) {
        for (unsigned row = 0; row < height; ++row) {
            for (unsigned col = 0; col < width; ++col) {
                const unsigned long pixel = XGetPixel(image, static_cast<int>(col), static_cast<int>(row));
                out.insert(out.end(), {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                                       static_cast<std::uint8_t>(pixel), 255});
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return out;
}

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
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return std::tie(a[1], a[0]) < std::tie(b[1], b[0]);
    });
    return out;
}

}  // namespace quorvane::test::x11
