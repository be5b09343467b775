// Naming clicked elements of a real GTK application over AT-SPI, through the program's own naming
// algorithm.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <X11/extensions/XTest.h>
#include <atspi/atspi.h>
#include <glib.h>

#include "os/x11/x11_automation.h"
#include "os/x11/x11_desktop.h"
#include "os/x11/x11_screen_capture.h"
#include "os/x11/x11_window_list.h"
#include "platform/element_naming.h"
#include "x11/x11_test_kit.h"

namespace quorvane::platform {
void PrintTo(const ClickDescription& d, std::ostream* out) { *out << d.text << (d.own ? " (own)" : ""); }
}  // namespace quorvane::platform

namespace quorvane::os::x11 {
namespace {

using test::eventually;
using test::x11::ButtonApp;

// What the naming uses of the desktop, with AT-SPI as its accessibility tree.
Facilities naming_facilities(const std::shared_ptr<X11Desktop>& desktop) {
    Facilities facilities;
    facilities.screen_capture = std::make_shared<X11ScreenCapture>(desktop);
    facilities.window_list = std::make_shared<X11WindowList>(desktop);
    facilities.automation = std::make_shared<X11Automation>(desktop);
    return facilities;
}

TEST(AtspiRoles, MapOntoTheNamingAlgorithmsSets) {
    struct Case {
        AtspiRole role;
        bool interactive;
        bool container;
    };
    for (const Case& c : std::vector<Case>{
             {ATSPI_ROLE_PUSH_BUTTON, true, false},
             {ATSPI_ROLE_TOGGLE_BUTTON, true, false},
             {ATSPI_ROLE_CHECK_BOX, true, false},
             {ATSPI_ROLE_ENTRY, true, false},
             {ATSPI_ROLE_LINK, true, false},
             {ATSPI_ROLE_MENU_ITEM, true, false},
             {ATSPI_ROLE_PAGE_TAB, true, false},
             {ATSPI_ROLE_LIST_ITEM, true, false},
             {ATSPI_ROLE_LABEL, false, false},
             {ATSPI_ROLE_IMAGE, false, false},
             {ATSPI_ROLE_FRAME, false, true},
             {ATSPI_ROLE_PANEL, false, true},
             {ATSPI_ROLE_FILLER, false, true},
             {ATSPI_ROLE_TOOL_BAR, false, true},
             {ATSPI_ROLE_DOCUMENT_WEB, false, true},
             {ATSPI_ROLE_SCROLL_PANE, false, true},
         }) {
        const std::int32_t type = control_type_of_role(c.role);
        EXPECT_TRUE(platform::is_known_control_type(type)) << atspi_role_get_name(c.role);
        EXPECT_EQ(platform::is_interactive_type(type), c.interactive) << atspi_role_get_name(c.role);
        EXPECT_EQ(platform::is_container_type(type), c.container) << atspi_role_get_name(c.role);
    }
}

TEST(AtspiNaming, ClicksOnAGtkApplicationsButtonsAreNamedAfterThem) {
    if (!test::x11::have_display()) GTEST_SKIP() << "needs an X desktop (run through scripts/desktop-session)";
    auto desktop = X11Desktop::open();
    ASSERT_TRUE(desktop.has_value()) << desktop.error().message;
    const Facilities facilities = naming_facilities(*desktop);

    ButtonApp app("Naming Window", 300, 200, "Save,Open file");
    ASSERT_TRUE(app.ready());
    const auto& save = app.buttons().at(0);
    const auto& open = app.buttons().at(1);

    std::optional<platform::ClickDescription> described;
    // The application registers on the accessibility bus shortly after it starts.
    EXPECT_TRUE(eventually(
        [&] {
            described = platform::describe_click_at(facilities, nullptr, save.centre_x(), save.centre_y());
            return described.has_value();
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(described, (platform::ClickDescription{"Click on \"Save\"", false}));
    EXPECT_EQ(platform::describe_click_at(facilities, nullptr, open.centre_x(), open.centre_y()),
              (platform::ClickDescription{"Click on \"Open file\"", false}));

    // The element itself: its role, process, place, and the walk up to the application's frame.
    auto automation = facilities.automation->create_instance();
    ASSERT_TRUE(automation.has_value());
    auto element = (*automation)->element_from_point(open.centre_x(), open.centre_y());
    ASSERT_TRUE(element.has_value() && *element);
    EXPECT_EQ((*element)->control_type(), control_type::button);
    EXPECT_EQ((*element)->process_id(), app.pid());
    EXPECT_EQ((*element)->bounding_rectangle(), (ElementRect{open.x, open.y, open.x + open.w, open.y + open.h}));
    auto walker = (*automation)->raw_view_walker();
    ASSERT_TRUE(walker.has_value());
    Element current = std::move(*element);
    bool reached_frame = false;
    for (int i = 0; i < 8 && current && !reached_frame; ++i) {
        auto parent = (*walker)->parent(*current);
        ASSERT_TRUE(parent.has_value());
        current = std::move(*parent);
        reached_frame = current && current->control_type() == control_type::window &&
                        current->name().value_or(std::nullopt) == std::optional<std::string>("Naming Window");
    }
    EXPECT_TRUE(reached_frame);
}

// The pointer moved to a point, and there pressed and released when `click`, through XTest.
void pointer_at(int x, int y, bool click) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    if (click) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    XSync(display, False);
    XCloseDisplay(display);
}

// A menu of a menu bar opens in a popup window of its own, outside the extents of the title it
// hangs under in the accessibility tree, and a submenu in a further popup above it: their items
// are named from the popup on top at the point, not from the window beneath.
TEST(AtspiNaming, ItemsOfOpenMenusAreNamedFromThePopupOnTop) {
    if (!test::x11::have_display()) GTEST_SKIP() << "needs an X desktop (run through scripts/desktop-session)";
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/mousepad")) << "mousepad is missing (scripts/install-deps)";
    auto desktop = X11Desktop::open();
    ASSERT_TRUE(desktop.has_value()) << desktop.error().message;
    const Facilities facilities = naming_facilities(*desktop);

    test::x11::TextEditor editor;
    const auto edit = test::x11::wait_for_accessible(editor.pid(), "menu", "Edit", std::chrono::seconds(30));
    ASSERT_TRUE(edit.has_value()) << "mousepad's Edit menu never became readable";
    EXPECT_EQ(platform::describe_click_at(facilities, nullptr, edit->centre_x(), edit->centre_y()),
              (platform::ClickDescription{"Click on \"Edit\"", false}));

    ASSERT_NO_FATAL_FAILURE(pointer_at(edit->centre_x(), edit->centre_y(), true));
    const auto select_all = test::x11::wait_for_accessible(editor.pid(), "menu item", "Select All");
    ASSERT_TRUE(select_all.has_value()) << "the Edit menu did not open";
    ASSERT_FALSE(select_all->y >= edit->y && select_all->y < edit->y + edit->h) << "the item lies in its title";
    EXPECT_EQ(platform::describe_click_at(facilities, nullptr, select_all->centre_x(), select_all->centre_y()),
              (platform::ClickDescription{"Click on \"Select All\"", false}));
    auto automation = facilities.automation->create_instance();
    ASSERT_TRUE(automation.has_value());
    auto element = (*automation)->element_from_point(select_all->centre_x(), select_all->centre_y());
    ASSERT_TRUE(element.has_value() && *element);
    EXPECT_EQ((*element)->control_type(), control_type::menu_item);
    EXPECT_EQ((*element)->process_id(), editor.pid());

    // The submenu opens beside its item when the pointer rests on it.
    const auto paste_special = test::x11::wait_for_accessible(editor.pid(), "menu", "Paste Special");
    ASSERT_TRUE(paste_special.has_value());
    ASSERT_NO_FATAL_FAILURE(pointer_at(paste_special->centre_x(), paste_special->centre_y(), false));
    const auto history = test::x11::wait_for_accessible(editor.pid(), "menu item", "Paste from History");
    ASSERT_TRUE(history.has_value()) << "the submenu did not open";
    EXPECT_EQ(platform::describe_click_at(facilities, nullptr, history->centre_x(), history->centre_y()),
              (platform::ClickDescription{"Click on \"Paste from History\"", false}));
    // Its parent menu stays open below it, and is still named where the submenu does not cover it.
    EXPECT_EQ(platform::describe_click_at(facilities, nullptr, select_all->centre_x(), select_all->centre_y()),
              (platform::ClickDescription{"Click on \"Select All\"", false}));
}

// GLib's main loop on the default context, on a thread of its own, as the desktop shell runs it.
class MainLoopThread {
  public:
    MainLoopThread() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {}
    MainLoopThread(const MainLoopThread&) = delete;
    MainLoopThread& operator=(const MainLoopThread&) = delete;
    ~MainLoopThread() {
        // Quit from within the loop, so that it ends even if it had not started yet.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, nullptr);
        g_source_unref(quit);
        thread_.join();
        g_main_loop_unref(loop_);
    }
    [[nodiscard]] bool running() const { return g_main_loop_is_running(loop_) != FALSE; }

  private:
    GMainLoop* loop_;
    std::thread thread_;
};

// As in the desktop program: the shell runs GLib's main loop on one thread while the capture
// worker names the clicks on another. Every click is named the first time it is asked, the first
// one of the capture too, once the application is readable on the accessibility bus (as a user's
// program long is when they record it).
TEST(AtspiNaming, ClicksNamedBesideARunningMainLoopAreNamedFromTheFirstOn) {
    if (!test::x11::have_display()) GTEST_SKIP() << "needs an X desktop (run through scripts/desktop-session)";
    auto desktop = X11Desktop::open();
    ASSERT_TRUE(desktop.has_value()) << desktop.error().message;
    const Facilities facilities = naming_facilities(*desktop);

    // One processor for the application and every thread of this process, as on a busy machine:
    // when a reply comes in, the thread that asked for it is often not the one running.
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    struct RestoreAffinity {
        cpu_set_t mask;
        ~RestoreAffinity() { (void)sched_setaffinity(0, sizeof mask, &mask); }
    } restore{before};

    ButtonApp app("Main Loop Window", 300, 200, "Save,Open,Send");
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(eventually(
        [&] {
            const auto windows = test::x11::accessible_window_names(app.pid());
            return windows && std::find(windows->begin(), windows->end(), "Main Loop Window") != windows->end();
        },
        std::chrono::seconds(20)))
        << "the application never became readable on the accessibility bus";

    MainLoopThread main_loop;
    ASSERT_TRUE(eventually([&] { return main_loop.running(); }));

    // Several captures' worth of clicks, each on a capture thread of its own.
    constexpr int captures = 20;
    std::vector<std::optional<platform::ClickDescription>> described;
    std::vector<std::optional<platform::ClickDescription>> expected;
    for (int capture = 0; capture < captures; ++capture) {
        std::thread worker([&] {
            for (const auto& button : app.buttons())
                described.push_back(
                    platform::describe_click_at(facilities, nullptr, button.centre_x(), button.centre_y()));
        });
        worker.join();
        for (const auto& button : app.buttons())
            expected.push_back(platform::ClickDescription{"Click on \"" + button.name + "\"", false});
    }
    EXPECT_EQ(described, expected);
}

// The accessibility bus starts on demand and may not answer yet when the first click is named:
// naming must fail softly and work once the bus answers, never end the program. A process of its
// own, since the library keeps its connection for the whole process.
TEST(AtspiNaming, ABusThatDoesNotAnswerFailsTheClickAndALaterOneWorks) {
    if (!test::x11::have_display()) GTEST_SKIP() << "needs an X desktop (run through scripts/desktop-session)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto desktop = X11Desktop::open();
            if (!desktop) std::_Exit(10);
            X11Automation automation(*desktop);
            ::setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/quorvane-a11y-bus", 1);
            for (int attempt = 0; attempt < 2; ++attempt) {
                if (automation.create_instance().has_value()) std::_Exit(11);
            }
            ::unsetenv("AT_SPI_BUS_ADDRESS");
            auto instance = automation.create_instance();
            if (!instance) std::_Exit(12);
            std::_Exit((*instance)->raw_view_walker().has_value() ? 0 : 13);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvane::os::x11
