// Naming clicked elements of a real GTK application over AT-SPI, through the program's own naming
// algorithm.
#include <gtest/gtest.h>

#include <cstdlib>

#include <atspi/atspi.h>

#include "os/x11/atspi_automation.h"
#include "os/x11/x11_desktop.h"
#include "platform/element_naming.h"
#include "x11/x11_test_kit.h"

namespace quorvane::os::x11 {
namespace {

using test::eventually;
using test::x11::ButtonApp;

TEST(AtspiRoles, MapOntoTheNamingAlgorithmsSets) {
    struct Case {
        AtspiRole role;
        bool interactive;
        bool container;
    };
    for (const Case& c : std::vector<Case>{
             {ATSPI_ROLE_PUSH_BUTTON, true, false}, {ATSPI_ROLE_TOGGLE_BUTTON, true, false},
             {ATSPI_ROLE_CHECK_BOX, true, false},   {ATSPI_ROLE_ENTRY, true, false},
             {ATSPI_ROLE_LINK, true, false},        {ATSPI_ROLE_MENU_ITEM, true, false},
             {ATSPI_ROLE_PAGE_TAB, true, false},    {ATSPI_ROLE_LIST_ITEM, true, false},
             {ATSPI_ROLE_LABEL, false, false},      {ATSPI_ROLE_IMAGE, false, false},
             {ATSPI_ROLE_FRAME, false, true},       {ATSPI_ROLE_PANEL, false, true},
             {ATSPI_ROLE_FILLER, false, true},      {ATSPI_ROLE_TOOL_BAR, false, true},
             {ATSPI_ROLE_DOCUMENT_WEB, false, true}, {ATSPI_ROLE_SCROLL_PANE, false, true},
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
    Facilities facilities;
    facilities.screen_capture = *desktop;
    facilities.window_list = *desktop;
    facilities.automation = std::make_shared<AtspiAutomation>(*desktop);

    ButtonApp app("Naming Window", 300, 200, "Save,Open file");
    ASSERT_TRUE(app.ready());
    const auto& save = app.buttons().at(0);
    const auto& open = app.buttons().at(1);

    std::optional<platform::ClickDescription> described;
    // The application registers on the accessibility bus shortly after it starts.
    EXPECT_TRUE(eventually([&] {
        described = platform::describe_click_at(facilities, nullptr, save.centre_x(), save.centre_y());
        return described.has_value();
    }, std::chrono::seconds(20)));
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
    EXPECT_EQ((*element)->bounding_rectangle(),
              (ElementRect{open.x, open.y, open.x + open.w, open.y + open.h}));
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
            AtspiAutomation automation(*desktop);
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
