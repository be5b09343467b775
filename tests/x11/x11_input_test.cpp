// The XInput2 listener against input injected through XTest, as a user's would arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "os/x11/x11_input_hook.h"
#include "x11/x11_test_kit.h"

// After the facility: XTest brings Xlib's event macros back otherwise.
#include <X11/extensions/XTest.h>

namespace quorvane::os::x11 {
namespace {

// Shared by two threads: the listener adds events while the test waits for one. The mutex guards
// `events` for as long as the listener runs, and the test reads the vector without it only after
// joining that thread.
struct Recorded {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<InputEvent> events;

    void add(const InputEvent& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
        cv.notify_all();
    }
    // Waits until an event satisfies `match`; the events up to it.
    template <class F>
    bool wait_for(F match) {
        // The condition goes through all events so far, so one that came before the wait counts
        // too. After ten seconds without a match the result is false.
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10),
                           [&] { return std::any_of(events.begin(), events.end(), match); });
    }
};

TEST(X11InputHook, ReportsMovesPressesWheelAndKeysOfTheWholeDesktop) {
    if (!test::x11::have_display()) GTEST_SKIP() << "needs an X desktop (run through scripts/desktop-session)";
    auto hook = X11InputHook::open();
    ASSERT_TRUE(hook.has_value()) << hook.error().message;
    Recorded recorded;
    std::promise<void> installed;
    // The hooks are installed on the thread that then waits for their messages until stop(). Both
    // feed one recorder, which keeps the order between mouse and keyboard events.
    std::thread listener([&] {
        ASSERT_TRUE((*hook)->install_keyboard_hook([&](const InputEvent& e) { recorded.add(e); }).has_value());
        ASSERT_TRUE((*hook)->install_mouse_hook([&](const InputEvent& e) { recorded.add(e); }).has_value());
        installed.set_value();
        (*hook)->wait_for_messages();
    });
    // Without this wait the input below could be injected before the hooks are in place, and the
    // first events would be missed.
    installed.get_future().wait();

    Display* display = XOpenDisplay(nullptr);
    XTestFakeMotionEvent(display, 0, 321, 234, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XTestFakeButtonEvent(display, 3, True, CurrentTime);
    XTestFakeButtonEvent(display, 3, False, CurrentTime);
    // X reports the wheel as buttons: a press and release of button 5 is one notch down, expected
    // as a single "wheel -120" and not as a button.
    XTestFakeButtonEvent(display, 5, True, CurrentTime);
    XTestFakeButtonEvent(display, 5, False, CurrentTime);
    // Key codes depend on the keyboard map, so the code for "a" is looked up.
    const KeyCode a = XKeysymToKeycode(display, XStringToKeysym("a"));
    XTestFakeKeyEvent(display, a, True, CurrentTime);
    XTestFakeKeyEvent(display, a, False, CurrentTime);
    // Sends the buffered requests and waits until the server has handled them.
    XSync(display, False);

    // The key's release is injected last, so once it has arrived the events before it have too.
    EXPECT_TRUE(recorded.wait_for([](const InputEvent& e) { return std::holds_alternative<KeyRelease>(e.kind); }));
    (*hook)->stop();
    // Must come before the loop below, which reads the events without the lock.
    listener.join();
    XCloseDisplay(display);

    // What the listener keeps: the press comes where the pointer is, after a move there.
    std::vector<std::string> seen;
    for (const InputEvent& e : recorded.events) {
        if (const auto* move = std::get_if<MouseMove>(&e.kind)) {
            // Each press brings the pointer's place again; the first one is what counts.
            if (move->x == 321 && move->y == 234 && std::find(seen.begin(), seen.end(), "move 321,234") == seen.end())
                seen.push_back("move 321,234");
        } else if (const auto* press = std::get_if<ButtonPress>(&e.kind)) {
            seen.push_back(press->button == MouseButton::left    ? "press left"
                           : press->button == MouseButton::right ? "press right"
                                                                 : "press other");
        } else if (const auto* release = std::get_if<ButtonRelease>(&e.kind)) {
            seen.push_back(release->button == MouseButton::left ? "release left" : "release right");
        } else if (const auto* wheel = std::get_if<Wheel>(&e.kind)) {
            seen.push_back("wheel " + std::to_string(static_cast<int>(wheel->delta_y)));
        } else if (std::holds_alternative<KeyPress>(e.kind)) {
            seen.push_back("key " + e.key_name.value_or("?"));
        } else {
            seen.push_back("key up " + e.key_name.value_or("?"));
        }
    }
    // Comparing the whole sequence also catches extra, missing or reordered events. A button 5
    // press let through would show up as "press other".
    EXPECT_EQ(seen, (std::vector<std::string>{"move 321,234", "press left", "release left", "press right",
                                              "release right", "wheel -120", "key a", "key up a"}));
}

}  // namespace
}  // namespace quorvane::os::x11
