// The GTK shell in-process with a small test page in a real WebKit web view: the bridge under
// load, a reload, a window closed while its answer is on the way. The page reports what it saw
// through the bridge itself ("report"), which ends the application.
#include <brotli/encode.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "config/app_context.h"
#include "config/embedded_pages.h"
#include "kit/wait.h"
#include "overlay/overlay_window.h"
#include "shell/builder.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_web_window.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quorvane::test {
namespace {

using Json = support::json::Value;
using namespace std::chrono_literals;

constexpr int call_count = 1000;
constexpr int tick_count = 300;

// One page for every case; the address's fragment names the case.
constexpr std::string_view page_html = R"html(<!doctype html>
<html><body><script>
const shell = window.__QUORVANE_SHELL__;
const report = (value) => shell.invoke("report", value);
const [scenario, argument] = location.hash.slice(1).split("=");
// Something on the page, as the program's pages have once mounted (the shell shows an overlay once
// its page has), except in the case of a page that never shows anything.
if (scenario !== "empty") document.body.appendChild(document.createElement("div")).appendChild(document.createElement("p"));
if (scenario === "load") {
  const ticks = [];
  let ticks_done;
  const all_ticks = new Promise((resolve) => { ticks_done = resolve; });
  shell.subscribe("tick", (n) => ticks.push(n));
  shell.subscribe("ticks-done", () => ticks_done());
  Promise.all([shell.invoke("event|listen", {event: "tick"}), shell.invoke("event|listen", {event: "ticks-done"})])
    .then(() => {
      const calls = [];
      for (let n = 0; n < 1000; n++) calls.push(shell.invoke("echo", {n}).then((value) => value === n * 2));
      return Promise.all([Promise.all(calls), all_ticks]);
    })
    .then(([answers]) => report({right: answers.filter((ok) => ok).length, ticks}));
} else if (scenario === "reload") {
  const pings = [];
  shell.subscribe("ping", (payload) => pings.push(payload));
  if (!sessionStorage.getItem("reloaded")) {
    // The first document listens, then goes away.
    sessionStorage.setItem("reloaded", "1");
    shell.invoke("event|listen", {event: "ping"}).then(() => location.reload());
  } else {
    // The second listens once; the first one's listener must be gone with it.
    shell.invoke("event|listen", {event: "ping"})
      .then(() => shell.invoke("ping_me"))
      .then(() => shell.invoke("round_trip"))
      .then(() => report({pings}));
  }
} else if (scenario === "close") {
  shell.invoke("open_second").then(() => shell.invoke("wait_second_gone")).then((late) => report({late}));
} else if (scenario === "slow") {
  shell.invoke("slow");
} else if (scenario === "overlay") {
  shell.invoke("open_overlay");
} else if (scenario === "reopen") {
  shell.invoke("open_border");
} else if (scenario === "again") {
  // Each document of the overlay tells which it is.
  requestAnimationFrame(() => shell.invoke("opened", {document: Math.random()}));
} else if (scenario === "keys") {
  // An overlay that is to take the keys as soon as it opens, before any click into it.
  window.addEventListener("keydown", (event) => report({key: event.key}));
  shell.invoke("keys_ready");
} else if (scenario === "stall") {
  // A page that takes its time before it paints anything (its first layout is seconds away).
  shell.invoke("stalling");
  const end = Date.now() + 20000;
  while (Date.now() < end) {}
} else if (scenario === "hanging") {
  shell.invoke("open_hanging");
} else if (scenario === "frame") {
  shell.invoke("measure_frame");
} else if (scenario === "exit") {
  shell.invoke("process|exit", {code: 7});
} else if (scenario === "word-space") {
  // The program's stylesheet (the argument), then a word space in its font as the page lays it out.
  const link = document.createElement("link");
  link.rel = "stylesheet";
  link.href = argument;
  new Promise((resolve, reject) => {
    link.onload = resolve;
    link.onerror = () => reject(new Error("the stylesheet did not load"));
    document.head.appendChild(link);
  })
    .then(() => document.fonts.load('13px "Plus Jakarta Sans"', "a b"))
    .then((faces) => {
      const width = (tag, text) => {
        const element = document.body.appendChild(document.createElement(tag));
        element.textContent = text;
        return element.getBoundingClientRect().width;
      };
      const space = (tag) => width(tag, "a b") - width(tag, "ab");
      report({faces: faces.length, size: getComputedStyle(document.body).fontSize, text: space("span"),
              button: space("button")});
    })
    .catch((error) => report({error: String(error)}));
}
</script></body></html>
)html";

struct CompressedPage {
    std::vector<std::uint8_t> bytes;
    std::size_t plain_size = 0;
};

CompressedPage compress(std::string_view text) {
    CompressedPage page;
    page.plain_size = text.size();
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    page.bytes.resize(size);
    const bool done =
        BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                              reinterpret_cast<const std::uint8_t*>(text.data()), &size, page.bytes.data());
    EXPECT_TRUE(done);
    page.bytes.resize(size);
    return page;
}

// The application on this thread until the page reports (or a minute passes).
class ShellRun {
  public:
    explicit ShellRun(std::string scenario, std::chrono::seconds timeout = 60s)
        : page_(compress(page_html)), scenario_(std::move(scenario)), timeout_(timeout) {}

    // The loop's exit code (0 when the page reported, 1 when the timeout passed first).
    int exit_code() const { return exit_code_; }

    // Runs the loop; the page's report, or null when none came.
    Json run(shell::InvokeHandler handler, shell::WindowEventHandler on_window_event = {}) {
        auto backend = shell::gtk::make_backend();
        if (!backend) {
            ADD_FAILURE() << backend.error().message;
            return nullptr;
        }
        shell::Builder builder(std::move(*backend));
        builder
            .invoke_handler([this, handler](const shell::AppHandle& app, shell::InvokeRequest& request) {
                if (request.command == "report") {
                    report_ = request.args;
                    request.responder.ok(nullptr);
                    app.exit(0);
                    return true;
                }
                return handler(app, request);
            })
            .arguments({"desktop_tests"})
            .process();
        if (on_window_event) builder.on_window_event(std::move(on_window_event));
        auto context = config::app_context({});
        if (with_program_pages_) {
            const auto pages = config::embedded_pages();
            context.embedded_files.assign(pages.begin(), pages.end());
            context.embedded_files.push_back(shell::EmbeddedFile{"/test.html", page_.bytes, page_.plain_size});
            std::sort(context.embedded_files.begin(), context.embedded_files.end(),
                      [](const auto& a, const auto& b) { return a.path < b.path; });
            context.config.windows.front().url.value = "test.html#" + scenario_;
        } else {
            context.embedded_files = {shell::EmbeddedFile{"/index.html", page_.bytes, page_.plain_size}};
            context.config.windows.front().url.value = "index.html#" + scenario_;
        }
        auto app = std::move(builder).build(std::move(context));
        if (!app) {
            ADD_FAILURE() << app.error().message;
            return nullptr;
        }
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        const auto handle = app->handle();
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!ended.wait_for(lock, timeout_, [&] { return done; })) handle.exit(1);
        });
        exit_code_ = app->run_until_exit();
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_all();
        watchdog.join();
        return report_;
    }

    // Serves the program's own page files (its index.html included) with the test page beside them
    // as /test.html.
    ShellRun& with_program_pages() {
        with_program_pages_ = true;
        return *this;
    }

  private:
    CompressedPage page_;
    std::string scenario_;
    std::chrono::seconds timeout_;
    Json report_ = nullptr;
    int exit_code_ = -1;
    bool with_program_pages_ = false;
};

TEST(GtkShell, AThousandCallsAnsweredInAnyOrderWhileEventsStreamAllArrive) {
    std::mutex mutex;
    std::vector<std::pair<int, shell::Responder>> calls;
    std::vector<std::thread> workers;
    ShellRun run("load");
    const Json report = run.run([&](const shell::AppHandle& app, shell::InvokeRequest& request) {
        if (request.command != "echo") return false;
        std::lock_guard lock(mutex);
        calls.emplace_back(request.args.at("n").get<int>(), request.responder);
        if (calls.size() == 1) {
            // Events stream from another thread while the calls come in and are answered.
            workers.emplace_back([app] {
                for (int n = 0; n < tick_count; ++n) (void)app.emit("tick", n);
                (void)app.emit("ticks-done", nullptr);
            });
        }
        if (calls.size() == static_cast<std::size_t>(call_count)) {
            auto all = std::move(calls);
            std::shuffle(all.begin(), all.end(), std::mt19937(7));
            // Answered from four threads at once, in shuffled order.
            for (int t = 0; t < 4; ++t) {
                std::vector<std::pair<int, shell::Responder>> part;
                for (std::size_t i = static_cast<std::size_t>(t); i < all.size(); i += 4) part.push_back(all[i]);
                workers.emplace_back([part = std::move(part)] {
                    for (const auto& [n, responder] : part) responder.ok(n * 2);
                });
            }
        }
        return true;
    });
    for (auto& worker : workers) worker.join();
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report.at("right"), call_count);
    std::vector<int> expected(tick_count);
    for (int n = 0; n < tick_count; ++n) expected[static_cast<std::size_t>(n)] = n;
    EXPECT_EQ(report.at("ticks").get<std::vector<int>>(), expected) << "events lost, doubled or out of order";
}

TEST(GtkShell, AReloadEndsThePageListeners) {
    ShellRun run("reload");
    const Json report = run.run([](const shell::AppHandle& app, shell::InvokeRequest& request) {
        if (request.command == "ping_me") {
            (void)app.emit("ping", "once");
            request.responder.ok(nullptr);
            return true;
        }
        if (request.command == "round_trip") {
            request.responder.ok(nullptr);
            return true;
        }
        return false;
    });
    ASSERT_TRUE(report.is_object());
    // The listener of the document before the reload delivers nothing more.
    EXPECT_EQ(report.at("pings"), Json::array({"once"}));
}

TEST(GtkShell, AWindowClosedWhileItsAnswerIsOnTheWayLeavesTheProgramServing) {
    std::mutex mutex;
    shell::Responder slow;
    shell::Responder waiting_main;
    bool gone = false;
    bool late_answer_taken = false;
    ShellRun run("close");
    const Json report = run.run(
        [&](const shell::AppHandle& app, shell::InvokeRequest& request) {
            if (request.command == "open_second") {
                shell::WindowSettings settings{.label = "selector"};
                settings.url.value = "index.html#slow";
                auto window = app.create_window(settings);
                if (window) {
                    request.responder.ok(nullptr);
                } else {
                    request.responder.err(window.error().message);
                }
                return true;
            }
            if (request.command == "slow") {
                std::lock_guard lock(mutex);
                slow = request.responder;
                (void)app.get_window("selector")->close();
                return true;
            }
            if (request.command == "wait_second_gone") {
                std::lock_guard lock(mutex);
                if (gone) {
                    request.responder.ok(late_answer_taken);
                } else {
                    waiting_main = request.responder;
                }
                return true;
            }
            return false;
        },
        [&](const shell::Window& window, const shell::WindowEvent& event) {
            if (window.label() != "selector") return;
            std::lock_guard lock(mutex);
            if (std::holds_alternative<shell::CloseRequested>(event)) {
                // Answered as the window goes: the line is still queued when the window is destroyed.
                late_answer_taken = slow.ok("too late");
            } else if (std::holds_alternative<shell::Destroyed>(event)) {
                gone = true;
                waiting_main.ok(late_answer_taken);
            }
        });
    ASSERT_TRUE(report.is_object()) << "the program stopped serving its other window";
    EXPECT_EQ(report.at("late"), true);
}

// An overlay as the capture's border is one, with the settings the program gives its overlays.
shell::WindowSettings border_overlay(std::string url, shell::LogicalPosition position, shell::LogicalSize size) {
    return overlay::overlay_window_settings("border", std::move(url), "Quorvane Capture", position, size);
}

// Opened the way the region selector is (main minimized, an undecorated transparent window on top
// that asks for the focus), the window's page gets a key pressed with no click into it first.
TEST(GtkShell, AnOverlayThatTakesTheFocusGetsTheKeysWithoutAClick) {
    std::thread keyboard;
    std::atomic<bool> stop{false};
    ShellRun run("overlay", 30s);
    const Json report = run.run([&](const shell::AppHandle& app, shell::InvokeRequest& request) {
        if (request.command == "open_overlay") {
            if (auto main = app.get_window("main")) (void)main->minimize();
            shell::WindowSettings settings = overlay::overlay_window_settings(
                "selector", "index.html#keys", "Select Area", {200.0, 150.0}, {600.0, 400.0});
            // As the region selector: no window manager gives it the focus; it asks for it.
            settings.focus = true;
            auto window = app.create_window(settings);
            if (window) (void)window->set_focus();
            request.responder.ok(nullptr);
            return true;
        }
        if (request.command == "keys_ready") {
            request.responder.ok(nullptr);
            // Escape as a person presses it, again until the page has it (the window may still be
            // on its way onto the screen).
            keyboard = std::thread([&stop] {
                Display* display = XOpenDisplay(nullptr);
                if (display == nullptr) return;
                const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
                while (!stop) {
                    XTestFakeKeyEvent(display, escape, True, CurrentTime);
                    XTestFakeKeyEvent(display, escape, False, CurrentTime);
                    XSync(display, False);
                    std::this_thread::sleep_for(300ms);
                }
                XCloseDisplay(display);
            });
            return true;
        }
        return false;
    });
    stop = true;
    if (keyboard.joinable()) keyboard.join();
    ASSERT_TRUE(report.is_object()) << "the overlay's page never got a key";
    EXPECT_EQ(report.at("key"), "Escape");
}

// An overlay closed and opened again (the border of one capture, then of the next) comes back on
// the screen where the program puts it, showing a new page that knows nothing of the one before.
TEST(GtkShell, AnOverlayOpenedAgainShowsANewPageInItsNewPlace) {
    std::mutex mutex;
    std::vector<double> documents;
    std::optional<shell::WindowState> second_state;
    std::thread checker;
    const auto border_at = [](double x) { return border_overlay("index.html#again", {x, 120.0}, {300.0, 200.0}); };
    ShellRun run("reopen", 30s);
    const Json report = run.run(
        [&](const shell::AppHandle& app, shell::InvokeRequest& request) {
            if (request.command == "open_border") {
                (void)app.create_window(border_at(100.0));
                request.responder.ok(nullptr);
                return true;
            }
            if (request.command != "opened") return false;
            request.responder.ok(nullptr);
            std::lock_guard lock(mutex);
            documents.push_back(request.args.at("document").get<double>());
            if (documents.size() == 1) {
                (void)app.get_window("border")->close();
            } else {
                // Its first frame drawn, it takes its place (window queries wait for the loop).
                checker = std::thread([&, app] {
                    auto window = app.get_window("border");
                    eventually([&] {
                        if (!window) return false;
                        auto state = window->state();
                        std::lock_guard lock(mutex);
                        if (state && state->visible && state->position.x == 400.0) second_state = *state;
                        return second_state.has_value();
                    });
                    app.exit(0);
                });
            }
            return true;
        },
        [&](const shell::Window& window, const shell::WindowEvent& event) {
            if (window.label() != "border" || !std::holds_alternative<shell::Destroyed>(event)) return;
            std::lock_guard lock(mutex);
            if (documents.size() == 1) (void)window.app_handle().create_window(border_at(400.0));
        });
    if (checker.joinable()) checker.join();
    EXPECT_EQ(run.exit_code(), 0) << "the overlay opened again never loaded its page";
    ASSERT_EQ(documents.size(), 2U);
    EXPECT_NE(documents[0], documents[1]) << "the second opening showed the first one's document";
    ASSERT_TRUE(second_state.has_value()) << "the overlay opened again never came to its place";
    EXPECT_EQ(second_state->position, (shell::LogicalPosition{400.0, 120.0}));
    EXPECT_EQ(second_state->inner_size, (shell::LogicalSize{300.0, 200.0}));
}

// The page's font in a real web view: a word space at the body's 13 px is at least 3 px wide, in
// text and on a button (the font's own space is 0.17 em, which WebKitGTK lays out on whole pixels).
TEST(GtkShell, TheProgramsPageFontKeepsWordSpacesOpen) {
    std::string stylesheet;
    for (const auto& file : config::embedded_pages()) {
        if (file.path.starts_with("/assets/") && file.path.ends_with(".css")) stylesheet = std::string(file.path);
    }
    ASSERT_FALSE(stylesheet.empty()) << "the program's pages have no stylesheet";
    ShellRun run("word-space=" + stylesheet);
    const Json report =
        run.with_program_pages().run([](const shell::AppHandle&, shell::InvokeRequest&) { return false; });
    ASSERT_TRUE(report.is_object()) << "the page never reported";
    ASSERT_FALSE(report.contains("error")) << report.dump();
    EXPECT_GE(report.at("faces").get<int>(), 1) << "the font did not load: the fallback face was measured";
    EXPECT_EQ(report.at("size"), "13px");
    for (const char* where : {"text", "button"}) {
        EXPECT_GE(report.at(where).get<double>(), 3.0) << "a word space in " << where << ": " << report.dump();
    }
}

// The screen's pixels in an area of the root window (the compositor's picture), as 0xRRGGBB.
std::vector<std::uint32_t> root_pixels(Display* display, int x, int y, unsigned width, unsigned height) {
    std::vector<std::uint32_t> pixels;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    for (int row = 0; row < image->height; ++row)
        for (int column = 0; column < image->width; ++column)
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xFFFFFF));
    XDestroyImage(image);
    return pixels;
}

// The screen's pixels where an X window is; empty while it is not on the screen.
// Where a window is on the screen (its top left corner), while it is viewable.
std::optional<XRectangle> on_screen(Display* display, ::Window window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) return {};
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return XRectangle{static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(attributes.width),
                      static_cast<unsigned short>(attributes.height)};
}

std::vector<std::uint32_t> window_pixels(Display* display, ::Window window) {
    const auto area = on_screen(display, window);
    if (!area) return {};
    return root_pixels(display, area->x, area->y, area->width, area->height);
}

// Before its page paints, "main" shows its own background colour (#0f0d16), not the theme's grey,
// and a transparent overlay shows the desktop beneath it.
TEST(GtkShell, BeforeThePagePaintsMainShowsItsBackgroundAndAnOverlayStaysClear) {
    std::thread checker;
    std::atomic<bool> main_right{false};
    std::atomic<bool> overlay_right{false};
    std::string seen;
    ShellRun run("stall", 60s);
    (void)run.run([&](const shell::AppHandle& app, shell::InvokeRequest& request) {
        if (request.command != "stalling") return false;
        request.responder.ok(nullptr);
        if (checker.joinable()) return true;  // the overlay's page stalls too
        const auto main = app.get_window("main");
        if (!main) return true;
        const auto main_window = main->native_handle();
        checker = std::thread([&, app, main_window] {
            Display* display = XOpenDisplay(nullptr);
            if (display == nullptr) {
                app.exit(1);
                return;
            }
            std::vector<std::uint32_t> pixels;
            main_right = eventually(
                [&] {
                    pixels = window_pixels(display, static_cast<::Window>(*main_window));
                    return !pixels.empty() &&
                           std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p == 0x0f0d16; });
                },
                20s, 50ms);
            if (!main_right && !pixels.empty()) seen = fmt::format("main shows #{:06x}", pixels.front());

            // A transparent overlay beside main, over a part of the desktop whose pixels are known.
            const auto desktop = root_pixels(display, 0, 0, 200, 150);
            shell::WindowSettings settings{.label = "countdown"};
            settings.url.value = "index.html#stall";
            settings.position = shell::LogicalPosition{0.0, 0.0};
            settings.inner_size = {200.0, 150.0};
            settings.decorations = false;
            settings.transparent = true;
            settings.always_on_top = true;
            settings.skip_taskbar = true;
            settings.focus = false;
            auto overlay = app.create_window(settings);
            const auto overlay_window = overlay ? overlay->native_handle() : shell::Result<shell::NativeHandle>{};
            if (overlay_window) {
                overlay_right = eventually(
                    [&] {
                        pixels = window_pixels(display, static_cast<::Window>(*overlay_window));
                        return !pixels.empty();
                    },
                    20s, 50ms);
                // Drawn at least once since it was mapped: then it must still show the desktop.
                std::this_thread::sleep_for(500ms);
                pixels = window_pixels(display, static_cast<::Window>(*overlay_window));
                overlay_right = overlay_right && pixels == desktop;
            }
            XCloseDisplay(display);
            app.exit(0);
        });
        return true;
    });
    if (checker.joinable()) checker.join();
    EXPECT_TRUE(main_right) << "main never showed #0f0d16 alone while its page was busy; " << seen;
    EXPECT_TRUE(overlay_right) << "the transparent overlay hid the desktop before its page painted";
}

// An overlay whose page never gets ready (it mounts nothing: "#empty") still comes on the screen,
// in its place, once the shell stops waiting for it.
TEST(GtkShell, AnOverlayWhosePageNeverGetsReadyComesToItsPlace) {
    std::thread checker;
    std::atomic<bool> placed{false};
    std::string seen = "never on the screen";
    ShellRun run("hanging", 60s);
    (void)run.run([&](const shell::AppHandle& app, shell::InvokeRequest& request) {
        if (request.command != "open_hanging") return false;
        request.responder.ok(nullptr);
        auto overlay = app.create_window(border_overlay("index.html#empty", {150.0, 100.0}, {200.0, 150.0}));
        const auto native = overlay ? overlay->native_handle() : shell::Result<shell::NativeHandle>{};
        if (!native) {
            app.exit(1);
            return true;
        }
        checker = std::thread([&, app, window = static_cast<::Window>(*native)] {
            Display* display = XOpenDisplay(nullptr);
            if (display == nullptr) {
                app.exit(1);
                return;
            }
            // The shell's limit, and time to spare; not twice the limit (off the screen for a
            // first frame that never comes).
            const auto limit = shell::gtk::GtkWebWindow::overlay_page_limit + 5s;
            placed = eventually(
                [&] {
                    const auto area = on_screen(display, window);
                    if (!area) return false;
                    seen = fmt::format("on the screen at ({}, {})", area->x, area->y);
                    return area->x == 150 && area->y == 100;
                },
                limit, 50ms);
            XCloseDisplay(display);
            app.exit(0);
        });
        return true;
    });
    if (checker.joinable()) checker.join();
    EXPECT_TRUE(placed) << "the overlay whose page never got ready was " << seen;
}

// The main window is decorated by the window manager: its outer size takes in the frame, the
// inner size only the web view's part.
TEST(GtkShell, ADecoratedWindowsOuterSizeIncludesItsFrame) {
    std::thread measuring;
    std::optional<shell::WindowState> measured;
    ShellRun run("frame", 30s);
    (void)run.run([&](const shell::AppHandle& app, shell::InvokeRequest& request) {
        if (request.command != "measure_frame") return false;
        request.responder.ok(nullptr);
        // The frame comes once the window manager has taken the window; asked from another
        // thread, as the click worker asks.
        measuring = std::thread([app, &measured] {
            const auto main = app.get_window("main");
            for (int i = 0; main && i < 100; ++i) {
                const auto state = main->state();
                if (state && state->outer_size.height > state->inner_size.height) {
                    measured = *state;
                    break;
                }
                std::this_thread::sleep_for(100ms);
            }
            app.exit(0);
        });
        return true;
    });
    if (measuring.joinable()) measuring.join();
    ASSERT_TRUE(measured.has_value()) << "the main window's outer size never took in a frame";
    EXPECT_GT(measured->outer_size.width, measured->inner_size.width);
    // A title bar is taller than a side border.
    EXPECT_GT(measured->outer_size.height - measured->inner_size.height,
              measured->outer_size.width - measured->inner_size.width);
}

TEST(GtkShell, ProcessExitFromThePageEndsTheLoopWithItsCode) {
    ShellRun run("exit");
    (void)run.run([](const shell::AppHandle&, shell::InvokeRequest&) { return false; });
    EXPECT_EQ(run.exit_code(), 7);
}

}  // namespace
}  // namespace quorvane::test
