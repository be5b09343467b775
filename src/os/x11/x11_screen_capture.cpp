#include "os/x11/x11_screen_capture.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <fmt/format.h>

#include "support/clock.h"
#include "support/log.h"
#include "support/text.h"

namespace quorvane::os::x11 {

namespace {

constexpr std::string_view log_target = "quorvane_desktop_lib::screenshot";
// How long a grab waits for the screen to show what lies beneath an overlay taken off it, and the
// stillness that says the screen has shown it (a repaint begun before the overlay went may come
// first).
constexpr auto beneath_wait = std::chrono::milliseconds(250);
constexpr auto beneath_still = std::chrono::milliseconds(40);
// Where an overlay waits out a grab: far off every screen.
constexpr int off_screen = -32000;

// An image of the root window's pixels: over a shared-memory segment (MIT-SHM) or read with
// XGetImage. The segment is detached from both sides and the image destroyed with the object.
class RootImage {
  public:
    explicit RootImage(X11Connection& connection) : c_(connection), display_(connection.display()) {}
    ~RootImage() { release(); }
    RootImage(const RootImage&) = delete;
    RootImage& operator=(const RootImage&) = delete;

    [[nodiscard]] const XImage* get() const { return image_; }

    // The area through a shared-memory segment; false (with what it made kept for release()) where
    // the server cannot attach it or fill it.
    bool grab_shared(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
        const int screen = DefaultScreen(display_);
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                                 static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, nullptr, &segment_,
                                 width, height);
        if (image_ == nullptr) return false;
        shared_ = true;
        segment_.shmid =
            shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
        if (segment_.shmid < 0) return false;
        segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        segment_.readOnly = False;
        if (segment_.shmaddr != reinterpret_cast<char*>(-1))
            attached_ = XShmAttach(display_, &segment_) && !c_.take_error("XShmAttach");
        // Removed at once: the segment goes when both sides detach.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        if (attached_ &&
            (!XShmGetImage(display_, c_.root(), image_, x, y, AllPlanes) || c_.take_error("XShmGetImage"))) {
            XShmDetach(display_, &segment_);
            attached_ = false;
        }
        return attached_;
    }

    // The area read with XGetImage.
    std::expected<void, OsError> grab(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
        image_ = XGetImage(display_, c_.root(), x, y, width, height, AllPlanes, ZPixmap);
        if (auto error = c_.take_error("XGetImage"); error || image_ == nullptr)
            return std::unexpected(error.value_or(call_failed("XGetImage", "no image")));
        return {};
    }

    // Lets go of the image and its segment.
    void release() {
        if (attached_) {
            XShmDetach(display_, &segment_);
            XSync(display_, False);
            attached_ = false;
        }
        if (segment_.shmaddr != nullptr && segment_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment_.shmaddr);
        if (image_ != nullptr) {
            // A shared image's data is the segment, not the image's to free.
            if (shared_) image_->data = nullptr;
            XDestroyImage(image_);
        }
        image_ = nullptr;
        shared_ = false;
        segment_ = XShmSegmentInfo{};
        segment_.shmid = -1;
    }

  private:
    X11Connection& c_;
    Display* display_;
    XImage* image_ = nullptr;
    bool shared_ = false;
    XShmSegmentInfo segment_{.shmseg = 0, .shmid = -1, .shmaddr = nullptr, .readOnly = False};
    bool attached_ = false;
};

// The image's pixels as RGBA, opaque.
std::vector<std::uint8_t> rgba_pixels(const XImage& image, const Visual* visual) {
    const auto width = static_cast<std::uint32_t>(image.width);
    const auto height = static_cast<std::uint32_t>(image.height);
    std::vector<std::uint8_t> pixels(std::size_t{4} * width * height);
    const unsigned long red_mask = image.red_mask ? image.red_mask : visual->red_mask;
    const unsigned long green_mask = image.green_mask ? image.green_mask : visual->green_mask;
    const unsigned long blue_mask = image.blue_mask ? image.blue_mask : visual->blue_mask;
    std::uint8_t* out = pixels.data();
    if (image.bits_per_pixel == 32 && image.byte_order == LSBFirst && red_mask == 0xFF0000 && green_mask == 0xFF00 &&
        blue_mask == 0xFF) {
        for (std::uint32_t row = 0; row < height; ++row) {
            const auto* in =
                reinterpret_cast<const std::uint8_t*>(image.data) + std::size_t(image.bytes_per_line) * row;
            for (std::uint32_t col = 0; col < width; ++col, in += 4, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = 255;
            }
        }
        return pixels;
    }
    const auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint8_t {
        if (mask == 0) return 0;
        const int shift = __builtin_ctzl(mask);
        const unsigned long max = mask >> shift;
        return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
    };
    auto* readable = const_cast<XImage*>(&image);  // XGetPixel takes no const image, and only reads it
    for (std::uint32_t row = 0; row < height; ++row) {
        for (std::uint32_t col = 0; col < width; ++col, out += 4) {
            const unsigned long pixel = XGetPixel(readable, static_cast<int>(col), static_cast<int>(row));
            out[0] = channel(pixel, red_mask);
            out[1] = channel(pixel, green_mask);
            out[2] = channel(pixel, blue_mask);
            out[3] = 255;
        }
    }
    return pixels;
}

}  // namespace

X11ScreenCapture::X11ScreenCapture(std::shared_ptr<X11Desktop> desktop) : desktop_(std::move(desktop)) {
    // Shared memory needs a local server: the attach is tried on the first capture.
    auto lock = desktop_->connection().lock();
    Display* display = desktop_->connection().display();
    shm_usable_ = XShmQueryExtension(display) != 0;
    int damage_error = 0;
    if (!XDamageQueryExtension(display, &damage_event_, &damage_error)) damage_event_ = -1;
}

std::expected<std::vector<MonitorHandle>, OsError> X11ScreenCapture::monitors() {
    auto lock = desktop_->connection().lock();
    auto monitors = desktop_->monitors_locked();
    if (!monitors) return std::unexpected(monitors.error());
    std::vector<MonitorHandle> out;
    for (const auto& monitor : *monitors) out.push_back(monitor.handle);
    return out;
}

std::expected<std::int32_t, OsError> X11ScreenCapture::monitor_x(MonitorHandle handle) {
    auto lock = desktop_->connection().lock();
    auto monitor = desktop_->monitor_locked(handle, "monitor_x");
    if (!monitor) return std::unexpected(monitor.error());
    return monitor->x;
}

std::expected<std::int32_t, OsError> X11ScreenCapture::monitor_y(MonitorHandle handle) {
    auto lock = desktop_->connection().lock();
    auto monitor = desktop_->monitor_locked(handle, "monitor_y");
    if (!monitor) return std::unexpected(monitor.error());
    return monitor->y;
}

std::expected<std::uint32_t, OsError> X11ScreenCapture::monitor_width(MonitorHandle handle) {
    auto lock = desktop_->connection().lock();
    auto monitor = desktop_->monitor_locked(handle, "monitor_width");
    if (!monitor) return std::unexpected(monitor.error());
    return monitor->width;
}

std::expected<std::uint32_t, OsError> X11ScreenCapture::monitor_height(MonitorHandle handle) {
    auto lock = desktop_->connection().lock();
    auto monitor = desktop_->monitor_locked(handle, "monitor_height");
    if (!monitor) return std::unexpected(monitor.error());
    return monitor->height;
}

std::expected<float, OsError> X11ScreenCapture::monitor_scale_factor(MonitorHandle handle) {
    return desktop_->monitor_scale_factor(handle);
}

std::expected<std::string, OsError> X11ScreenCapture::monitor_name(MonitorHandle handle) {
    auto lock = desktop_->connection().lock();
    auto monitor = desktop_->monitor_locked(handle, "monitor_name");
    if (!monitor) return std::unexpected(monitor.error());
    return monitor->name;
}

std::expected<std::vector<WindowHandle>, OsError> X11ScreenCapture::windows() {
    auto lock = desktop_->connection().lock();
    X11Connection& c = desktop_->connection();
    const auto own = static_cast<std::uint32_t>(getpid());
    const Atom type_property = c.atom("_NET_WM_WINDOW_TYPE");
    const Atom desktop_type = c.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    const Atom dock_type = c.atom("_NET_WM_WINDOW_TYPE_DOCK");
    std::vector<WindowHandle> out;
    for (const ::Window window : desktop_->stacking_locked(nullptr)) {
        const auto geometry = window_geometry(c, window);
        if (!geometry || !geometry->viewable || geometry->width == 0 || geometry->height == 0) continue;
        if (desktop_->minimized_locked(window) || desktop_->pid_locked(window) == own) continue;
        const Property type = read_property(c, window, type_property, XA_ATOM);
        const auto kind = type.cardinal();
        if (kind == desktop_type || kind == dock_type) continue;
        out.push_back(window);
    }
    (void)c.take_error("windows");
    return out;
}

std::expected<std::string, OsError> X11ScreenCapture::window_title(WindowHandle window) {
    auto lock = desktop_->connection().lock();
    if (!window_geometry(desktop_->connection(), static_cast<::Window>(window)))
        return std::unexpected(call_found_nothing("window_title", "no such window"));
    return desktop_->title_locked(static_cast<::Window>(window)).value_or(std::string());
}

std::expected<std::string, OsError> X11ScreenCapture::window_app_name(WindowHandle window) {
    auto lock = desktop_->connection().lock();
    X11Connection& c = desktop_->connection();
    const auto w = static_cast<::Window>(window);
    if (!window_geometry(c, w)) return std::unexpected(call_found_nothing("window_app_name", "no such window"));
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
    if (const std::uint32_t pid = desktop_->pid_locked(w); pid != 0) {
        std::ifstream comm(fmt::format("/proc/{}/comm", pid));
        std::string name;
        if (std::getline(comm, name) && support::text::is_valid_utf8(name)) return name;
    }
    return std::string();
}

std::expected<RgbaImage, OsError> X11ScreenCapture::capture_monitor(MonitorHandle handle) {
    std::optional<MonitorRecord> monitor;
    {
        auto lock = desktop_->connection().lock();
        auto found = desktop_->monitor_locked(handle, "capture");
        if (!found) return std::unexpected(found.error());
        monitor = std::move(*found);
    }
    return capture_root_area(monitor->x, monitor->y, monitor->width, monitor->height);
}

std::expected<RgbaImage, OsError> X11ScreenCapture::capture_area(MonitorHandle handle, std::uint32_t x, std::uint32_t y,
                                                                 std::uint32_t width, std::uint32_t height) {
    std::optional<MonitorRecord> monitor;
    {
        auto lock = desktop_->connection().lock();
        auto found = desktop_->monitor_locked(handle, "capture");
        if (!found) return std::unexpected(found.error());
        monitor = std::move(*found);
    }
    if (width == 0 || height == 0 || std::uint64_t{x} + width > monitor->width ||
        std::uint64_t{y} + height > monitor->height) {
        return std::unexpected(
            call_failed("capture", fmt::format("area {} x {} at ({}, {}) is not on the {} x {} monitor", width, height,
                                               x, y, monitor->width, monitor->height)));
    }
    return capture_root_area(static_cast<std::int32_t>(std::int64_t{monitor->x} + x),
                             static_cast<std::int32_t>(std::int64_t{monitor->y} + y), width, height);
}

std::expected<RgbaImage, OsError> X11ScreenCapture::capture_root_area(std::int32_t x, std::int32_t y,
                                                                      std::uint32_t width, std::uint32_t height) {
    // X11 cannot leave a window out of a capture, and the grab is taken at once: an overlay of ours
    // that the screen shows over the area (the recording badge of a whole-display capture, the
    // countdown in its last moment) is taken off the screen for the grab and put back after it.
    auto lock = desktop_->connection().lock();
    const std::vector<HiddenOverlay> hidden = hide_overlays_over_locked(x, y, width, height);
    auto image = grab_locked(x, y, width, height);
    restore_overlays_locked(hidden);
    return image;
}

std::vector<X11ScreenCapture::HiddenOverlay> X11ScreenCapture::hide_overlays_over_locked(std::int32_t x, std::int32_t y,
                                                                                         std::uint32_t width,
                                                                                         std::uint32_t height) {
    X11Connection& c = desktop_->connection();
    Display* display = c.display();
    OverlaysOver over = overlays_over_locked(x, y, width, height);
    if (over.overlays.empty()) return std::move(over.overlays);

    // What the screen shows is followed on the root window's damage: the compositor's repaint, or
    // the windows beneath drawing themselves again where there is none.
    const Damage damage = damage_event_ >= 0 ? XDamageCreate(display, c.root(), XDamageReportRawRectangles) : 0;
    // Moved off the screen rather than unmapped or shaped: every compositor follows a move at
    // once, and the toolkit that owns the window keeps it shown.
    for (const HiddenOverlay& overlay : over.overlays) XMoveWindow(display, overlay.window, off_screen, off_screen);
    XSync(display, False);
    (void)c.take_error("XMoveWindow");
    if (damage == 0) {
        support::clock::sleep_for(beneath_wait / 4);
        return std::move(over.overlays);
    }
    const auto start = std::chrono::steady_clock::now();
    wait_for_repaint_locked(damage, over.covered);
    support::log::debug(
        log_target, "x11 capture: {} overlay(s) off the area in {}ms", over.overlays.size(),
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return std::move(over.overlays);
}

X11ScreenCapture::OverlaysOver X11ScreenCapture::overlays_over_locked(std::int32_t x, std::int32_t y,
                                                                      std::uint32_t width, std::uint32_t height) {
    X11Connection& c = desktop_->connection();
    Display* display = c.display();
    OverlaysOver over;
    const std::int64_t right = std::int64_t{x} + width;
    const std::int64_t bottom = std::int64_t{y} + height;
    for (const NativeWindow window : desktop_->excluded_from_capture()) {
        const auto w = static_cast<::Window>(window);
        const auto geometry = window_geometry(c, w);
        if (!geometry || !geometry->viewable) continue;
        int count = 0;
        int ordering = 0;
        XRectangle* rects = XShapeGetRectangles(display, w, ShapeBounding, &count, &ordering);
        const HiddenOverlay overlay{w, geometry->x, geometry->y};
        bool covers = false;
        for (int i = 0; i < count; ++i) {
            const std::int64_t left = std::max<std::int64_t>(std::int64_t{geometry->x} + rects[i].x, x);
            const std::int64_t top = std::max<std::int64_t>(std::int64_t{geometry->y} + rects[i].y, y);
            const std::int64_t r =
                std::min<std::int64_t>(std::int64_t{geometry->x} + rects[i].x + rects[i].width, right);
            const std::int64_t b =
                std::min<std::int64_t>(std::int64_t{geometry->y} + rects[i].y + rects[i].height, bottom);
            if (r <= left || b <= top) continue;
            covers = true;
            over.covered.push_back({static_cast<short>(left), static_cast<short>(top),
                                    static_cast<unsigned short>(r - left), static_cast<unsigned short>(b - top)});
        }
        if (rects) XFree(rects);
        if (c.take_error("XShapeGetRectangles") || !covers) continue;
        over.overlays.push_back(overlay);
    }
    return over;
}

void X11ScreenCapture::wait_for_repaint_locked(XID damage, const std::vector<XRectangle>& covered) {
    X11Connection& c = desktop_->connection();
    Display* display = c.display();
    Region repainted = XCreateRegion();
    const auto all_repainted = [&] {
        return std::all_of(covered.begin(), covered.end(), [&](const XRectangle& r) {
            return XRectInRegion(repainted, r.x, r.y, r.width, r.height) == RectangleIn;
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + beneath_wait;
    std::optional<std::chrono::steady_clock::time_point> still_from;
    while (true) {
        bool repaint_seen = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != damage_event_ + XDamageNotify) continue;
            const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
            XRectangle area = notify.area;
            XUnionRectWithRegion(&area, repainted, repainted);
            repaint_seen = true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (repaint_seen || !still_from) still_from = now;
        if (all_repainted() && now - *still_from >= beneath_still) break;
        if (now >= deadline) {
            support::log::warn(log_target, "x11 capture: the screen did not show what lies beneath the overlay in {}ms",
                               std::chrono::duration_cast<std::chrono::milliseconds>(beneath_wait).count());
            break;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            all_repainted() ? beneath_still - (now - *still_from) : deadline - now);
        (void)poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(1, left.count())));
    }
    XDestroyRegion(repainted);
    XDamageDestroy(display, damage);
    XSync(display, False);
    (void)c.take_error("XDamage");
    // Reports still queued belong to the damage just destroyed.
    XEvent event;
    while (XCheckTypedEvent(display, damage_event_ + XDamageNotify, &event)) {}
}

void X11ScreenCapture::restore_overlays_locked(const std::vector<HiddenOverlay>& hidden) {
    if (hidden.empty()) return;
    X11Connection& c = desktop_->connection();
    for (const HiddenOverlay& overlay : hidden) XMoveWindow(c.display(), overlay.window, overlay.x, overlay.y);
    XFlush(c.display());
    (void)c.take_error("XMoveWindow");
}

std::expected<RgbaImage, OsError> X11ScreenCapture::grab_locked(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                                std::uint32_t height) {
    X11Connection& c = desktop_->connection();
    Display* display = c.display();
    const int screen = DefaultScreen(display);
    const auto screen_w = DisplayWidth(display, screen);
    const auto screen_h = DisplayHeight(display, screen);
    if (x < 0 || y < 0 || std::int64_t{x} + width > screen_w || std::int64_t{y} + height > screen_h)
        return std::unexpected(call_failed("capture", fmt::format("area {} x {} at ({}, {}) is off the {} x {} screen",
                                                                  width, height, x, y, screen_w, screen_h)));

    RootImage image(c);
    if (shm_usable_ && !image.grab_shared(x, y, width, height)) {
        // A remote server, or no shared memory: XGetImage from now on.
        support::log::info(log_target, "x11 capture: MIT-SHM unavailable, using XGetImage");
        shm_usable_ = false;
        image.release();
    }
    if (image.get() == nullptr) {
        if (auto grabbed = image.grab(x, y, width, height); !grabbed) return std::unexpected(grabbed.error());
    }
    auto rgba = RgbaImage::from_pixels(width, height, rgba_pixels(*image.get(), DefaultVisual(display, screen)));
    if (!rgba) return std::unexpected(call_failed("capture", rgba.error()));
    return std::move(*rgba);
}

}  // namespace quorvane::os::x11
