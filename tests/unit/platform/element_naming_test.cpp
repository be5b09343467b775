/*
 * Checks the sentence that describe_click_at gives for a click and whether it takes the clicked
 * thing for the program's own. Desktops are written as JSON trees and loaded into a SimAutomation,
 * which facilities() wraps for each call, so a tree has to be set before the click is described. A
 * table of cases covers the choice of name, and the tests after it probe the search limits from
 * both sides and make single calls or single properties fail. The last tests call the helper
 * functions directly and check the messages of the simulation for malformed trees.
 */
#include "platform/element_naming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kit/log_capture.h"
#include "os/sim/sim_automation.h"
#include "os/sim/sim_window_list.h"

namespace quorvane::platform {
namespace {

using Json = support::json::Value;
using os::sim::SimAutomation;

// A task bar button can be recognised by each of these three in turn. The path is compared without
// regard to capitals and is kept in lower case here, the identifier is compared exactly, and the
// product name has to be more than a mere beginning of the button's name: "Quorvane Desktop
// Helper" does not count.
const OwnProgram identity{
    .product_name = "Quorvane Desktop",
    .identifier = "com.quorvane.desktop",
    .executable_path = "c:\\program files\\quorvane desktop\\quorvane-desktop.exe",
};

// The facilities the naming reads: the accessibility tree and the process list of the desktop.
os::Facilities facilities(const std::shared_ptr<SimAutomation>& automation) {
    // Made at the first call and shared by the later ones. The tests here change only the
    // automation object, so nothing carries over from one to the next through this desktop.
    static const auto desktop = std::make_shared<os::sim::SimDesktop>();
    os::Facilities os;
    os.automation = automation;
    os.window_list = std::make_shared<os::sim::SimWindowList>(desktop);
    return os;
}

Json rect(int x, int y, int w, int h) { return {{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

// A program's top-level window covering (0, 0)–(800, 600) with the given children.
Json window(Json children, Json extra = Json::object()) {
    Json w = {{"control_type", "window"},
              {"name", "Editor"},
              {"rect", rect(0, 0, 800, 600)},
              {"children", std::move(children)}};
    // Merged last, on top of the defaults. The cases use it to put the process id "own" on the
    // window, while the click itself lands on a button inside.
    w.update(extra);
    return w;
}

// The default rectangle spans (10, 10) to (90, 40), so it holds the point (20, 20) that most tests
// click.
Json button(std::string name, Json at = rect(10, 10, 80, 30)) {
    return {{"control_type", "button"}, {"name", std::move(name)}, {"rect", std::move(at)}};
}

// A task bar along the bottom with one button under (100, 1060).
Json taskbar(std::string name, std::string automation_id, bool secondary = false) {
    // The button spans x 80 to 128 and y 1040 to 1080, around the clicked point (100, 1060). One
    // case sets the secondary flag to show that the program's button is recognised on such a bar
    // too.
    return {
        {"rect", rect(0, 1040, 1920, 40)},
        {"secondary", secondary},
        {"buttons",
         {{{"name", std::move(name)}, {"automation_id", std::move(automation_id)}, {"rect", rect(80, 1040, 48, 40)}}}}};
}

// `depth` unnamed groups, one inside the other, around `inner`.
Json nested_groups(int depth, Json inner) {
    // Wraps from the inside out, so `inner` ends up with exactly `depth` groups above it, and a
    // depth of 0 returns it unchanged. The groups have neither a name nor a rectangle, so they add
    // levels without offering a name.
    for (int i = 0; i < depth; ++i) inner = {{"control_type", "group"}, {"children", {std::move(inner)}}};
    return inner;
}

// The cases are filled in by position, so a new field belongs at the end, or each case below has
// to change with it.
struct NamingCase {
    std::string label;
    Json trees;
    // Null means a desktop without a task bar. The task bar cases do the reverse and pass an empty
    // list of trees.
    Json taskbar = nullptr;
    // A fractional point is truncated, not rounded: 19.99 becomes 19, inside a button that spans
    // 10 to 20, while rounding would put it on the right edge.
    double x = 20.0;
    double y = 20.0;
    // Empty when the click gets no description, either because nothing lies at the point or
    // because no usable name was found.
    std::optional<ClickDescription> expected;
};

// GoogleTest finds this by the argument's type and prints the label in place of the raw bytes of
// the struct.
void PrintTo(const NamingCase& c, std::ostream* out) { *out << c.label; }

class Naming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(Naming, DescribesTheClickedElement) {
    const NamingCase& c = GetParam();
    auto sim = std::make_shared<SimAutomation>();
    // A tree that the simulation refuses ends the case here. Otherwise a slip in the JSON could
    // pass unnoticed in a case that expects no description.
    ASSERT_TRUE(sim->set_trees(c.trees)) << c.label;
    ASSERT_TRUE(sim->set_taskbar(c.taskbar)) << c.label;
    // Where the clicked element has no usable name, the cases expect one from its label, from an
    // element inside it or from an ancestor. Ancestors that are mere containers do not count: with
    // "Tools" and "Sidebar" above an unnamed image the result is empty. A named pane also gives
    // way to a named button inside it.
    EXPECT_EQ(describe_click_at(facilities(sim), &identity, c.x, c.y), c.expected);
}

// The second value says whether the click hit the program itself. It is compared along with the
// text, so a right sentence with the wrong owner still fails.
ClickDescription other(std::string text) { return {std::move(text), false}; }
ClickDescription own(std::string text) { return {std::move(text), true}; }

const std::string long_name = std::string(118, 'a') + " " + std::string(11, 'b');  // 130 characters

// Where several children lie under the point, an interactive one wins over plain text even when it
// is larger: the list item of 400 x 40 beats the text of 20 x 10. Between two interactive ones the
// smaller area wins, 200 against 16000, and a tie keeps the earlier. hit_leaf holds the click on
// the outer element, so that the search among its children has to find the name. The labels become
// test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Naming,
    ::testing::Values(
        NamingCase{"save_button", {window({button("Save")})}, nullptr, 20, 20, other("Click on \"Save\"")},
        NamingCase{"point_truncated_toward_zero",
                   {window({button("Save", rect(10, 10, 10, 10))})},
                   nullptr,
                   19.99,
                   19.5,
                   other("Click on \"Save\"")},
        // The first 119 characters end in a space, which goes before the ellipsis.
        NamingCase{"name_of_130_characters",
                   {window({button(long_name)})},
                   nullptr,
                   20,
                   20,
                   other("Click on \"" + std::string(118, 'a') + "…\"")},
        NamingCase{"white_space_folded",
                   {window({button("  Save \n   all  ")})},
                   nullptr,
                   20,
                   20,
                   other("Click on \"Save all\"")},
        NamingCase{"icon_font_name_uses_named_descendant",
                   {window({{{"control_type", "button"},
                             {"name", "\uE700"},
                             {"rect", rect(10, 10, 80, 30)},
                             {"hit_leaf", true},
                             {"children", {{{"control_type", "text"}, {"name", "Open menu"}}}}}})},
                   nullptr,
                   20,
                   20,
                   other("Click on \"Open menu\"")},
        NamingCase{"icon_font_name_uses_nearest_named_ancestor",
                   {window({{{"control_type", "list_item"},
                             {"name", "Recent files"},
                             {"rect", rect(0, 0, 400, 40)},
                             {"children", {{{"control_type", "button"}, {"name", " \uE700\uF8FF "}}}}}})},
                   nullptr,
                   20,
                   20,
                   other("Click on \"Recent files\"")},
        NamingCase{
            "only_container_ancestors_are_named",
            {window(
                {{{"control_type", "pane"},
                  {"name", "Sidebar"},
                  {"children",
                   {{{"control_type", "group"}, {"name", "Tools"}, {"children", {{{"control_type", "image"}}}}}}}}})},
            nullptr,
            20,
            20,
            std::nullopt},
        NamingCase{
            "named_pane_holding_named_button",
            {window(
                {{{"control_type", "pane"}, {"name", "Toolbar"}, {"hit_leaf", true}, {"children", {button("Bold")}}}})},
            nullptr,
            20,
            20,
            other("Click on \"Bold\"")},
        NamingCase{"interactive_list_item_beats_small_text",
                   {window({{{"control_type", "custom"},
                             {"hit_leaf", true},
                             {"children",
                              {{{"control_type", "list_item"}, {"name", "Report.pdf"}, {"rect", rect(0, 0, 400, 40)}},
                               {{"control_type", "text"}, {"name", "12 KB"}, {"rect", rect(15, 15, 20, 10)}}}}}})},
                   nullptr,
                   20,
                   20,
                   other("Click on \"Report.pdf\"")},
        NamingCase{"smaller_of_two_interactive",
                   {window({{{"control_type", "custom"},
                             {"hit_leaf", true},
                             {"children",
                              {{{"control_type", "list_item"},
                                {"name", "Report.pdf"},
                                {"rect", rect(0, 0, 400, 40)},
                                {"children", {button("Share", rect(15, 15, 20, 10))}}}}}}})},
                   nullptr,
                   20,
                   20,
                   other("Click on \"Share\"")},
        NamingCase{
            "equal_areas_keep_the_earlier",
            {window(
                {{{"control_type", "custom"}, {"hit_leaf", true}, {"children", {button("First"), button("Second")}}}})},
            nullptr,
            20,
            20,
            other("Click on \"First\"")},
        NamingCase{"popuphost_in_any_capitals", {window({button("PopupHOST")})}, nullptr, 20, 20, std::nullopt},
        NamingCase{
            "edit_labelled_by_text",
            {window(
                {{{"control_type", "text"}, {"id", "label"}, {"name", "Email address"}, {"rect", rect(10, 0, 100, 10)}},
                 {{"control_type", "edit"}, {"labelled_by", "label"}, {"rect", rect(10, 10, 200, 20)}}})},
            nullptr,
            20,
            20,
            other("Click on \"Email address\"")},
        NamingCase{"element_of_own_process",
                   {window({button("Record")}, {{"process_id", "own"}})},
                   nullptr,
                   20,
                   20,
                   own("Click on \"Record\"")},
        NamingCase{"own_taskbar_button_by_path_in_other_capitals", Json::array(),
                   taskbar("Guide recorder", "Appid: C:\\Program Files\\Quorvane Desktop\\QUORVANE-DESKTOP.EXE"), 100,
                   1060, own("Click on \"Guide recorder\"")},
        NamingCase{"own_taskbar_button_by_identifier", Json::array(),
                   taskbar("Guide recorder", "Appid: com.quorvane.desktop", true), 100, 1060,
                   own("Click on \"Guide recorder\"")},
        NamingCase{"identifier_compared_exactly", Json::array(),
                   taskbar("Guide recorder", "Appid: COM.QUORVANE.DESKTOP"), 100, 1060,
                   other("Click on \"Guide recorder\"")},
        NamingCase{"own_taskbar_button_by_product_name", Json::array(),
                   taskbar("Quorvane Desktop - 2 running windows", "Appid: Microsoft.Windows.Explorer"), 100, 1060,
                   own("Click on \"Quorvane Desktop - 2 running windows\"")},
        NamingCase{"other_program_whose_name_starts_with_product_name", Json::array(),
                   taskbar("Quorvane Desktop Helper", "Appid: Contoso.Helper"), 100, 1060,
                   other("Click on \"Quorvane Desktop Helper\"")},
        NamingCase{"appid_prefix_is_exact", Json::array(), taskbar("Guide recorder", "appid: com.quorvane.desktop"),
                   100, 1060, other("Click on \"Guide recorder\"")},
        NamingCase{"nothing_at_the_point_is_the_desktop", Json::array(), nullptr, 5000, 5000, std::nullopt}),
    [](const auto& info) { return info.param.label; });

// ---- Limits ----

class NamingLimits : public ::testing::Test {
  protected:
    std::optional<ClickDescription> describe(const Json& trees) {
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_TRUE(sim->set_trees(trees));
        return describe_click_at(facilities(sim), &identity, 20, 20);
    }
    // GoogleTest builds a new fixture for each test, so call counts start afresh, while the calls
    // within one test share this object and replace its tree.
    std::shared_ptr<SimAutomation> sim = std::make_shared<SimAutomation>();
};

TEST_F(NamingLimits, ChildSearchLooksAtFourThousandChildren) {
    // The named child under the point comes after `before` siblings that are not under it.
    const auto with_children_before = [](int before) {
        Json children = Json::array();
        // These siblings lie at (500, 500), away from the click, and have no name. They only use
        // up the number of children that may be looked at.
        for (int i = 0; i < before; ++i) children.push_back({{"control_type", "text"}, {"rect", rect(500, 500, 5, 5)}});
        children.push_back(button("Last"));
        return Json::array({window({{{"control_type", "custom"}, {"hit_leaf", true}, {"children", children}}})});
    };
    // With 3999 siblings in front, "Last" is the 4000th child and is still reached. One more makes
    // it the 4001st. The window's name "Editor" does not step in then, since a window is a
    // container.
    EXPECT_EQ(describe(with_children_before(3999)), other("Click on \"Last\""));
    EXPECT_EQ(describe(with_children_before(4000)), std::nullopt);
}

TEST_F(NamingLimits, ChildSearchGoesFortyLevelsDeep) {
    // The clicked element's children are level 0; the search stops below level 40.
    const auto named_at_level = [](int level) {
        // nested_groups(0, ...) would leave the button as a direct child, at level 0, so its
        // argument is the button's level. At 40 the groups fill levels 0 to 39 and the button sits
        // on the last level searched.
        return Json::array({window(
            {{{"control_type", "custom"}, {"hit_leaf", true}, {"children", {nested_groups(level, button("Deep"))}}}})});
    };
    EXPECT_EQ(describe(named_at_level(40)), other("Click on \"Deep\""));
    EXPECT_EQ(describe(named_at_level(41)), std::nullopt);
}

TEST_F(NamingLimits, ParentWalkTriesSixAncestors) {
    const auto named_ancestor_up = [](int levels) {
        // levels - 1 groups stand between the image and the list item, which makes the list item
        // ancestor number `levels`.
        return Json::array(
            {window({{{"control_type", "list_item"},
                      {"name", "Far"},
                      {"children", {nested_groups(levels - 1, {{"control_type", "image"}, {"hit_leaf", true}})}}}})});
    };
    // Five unnamed groups use up five tries and the list item is the sixth. With 7 levels six
    // groups use up all the tries, so unnamed ancestors count towards the limit too.
    EXPECT_EQ(describe(named_ancestor_up(6)), other("Click on \"Far\""));
    EXPECT_EQ(describe(named_ancestor_up(7)), std::nullopt);
}

TEST_F(NamingLimits, TaskbarWalkTriesEightAncestors) {
    // A task bar whose own button lies `levels` below the "Shell_TrayWnd" element.
    const auto button_below_tray = [](int levels) {
        Json inner = button("Guide recorder", rect(80, 1040, 48, 40));
        // The id names this program in both trees below, so the depth of the button is the only
        // thing that can change the answer.
        inner["automation_id"] = "Appid: com.quorvane.desktop";
        inner["hit_leaf"] = true;
        return Json::array({{{"control_type", "pane"},
                             {"class_name", "Shell_TrayWnd"},
                             {"rect", rect(0, 1040, 1920, 40)},
                             {"children", {nested_groups(levels - 1, inner)}}}});
    };
    ASSERT_TRUE(sim->set_trees(button_below_tray(8)));
    // Seven groups and then the tray: it is the eighth ancestor, the last one tried.
    EXPECT_EQ(describe_click_at(facilities(sim), &identity, 100, 1060), own("Click on \"Guide recorder\""));
    ASSERT_TRUE(sim->set_trees(button_below_tray(9)));
    // With the tray out of reach the button no longer counts as part of a task bar and its id is
    // not used. The description keeps its text and loses only the ownership.
    EXPECT_EQ(describe_click_at(facilities(sim), &identity, 100, 1060), other("Click on \"Guide recorder\""));
}

TEST_F(NamingLimits, SubtreesAwayFromThePointAreNeverEntered) {
    // The group does not hold the point (20, 20). It has two children, so entering it would show
    // up as a further first_child call.
    Json far_subtree = {{"control_type", "group"},
                        {"rect", rect(500, 500, 100, 100)},
                        {"children", {button("A", rect(500, 500, 10, 10)), button("B", rect(510, 500, 10, 10))}}};
    ASSERT_TRUE(sim->set_trees(Json::array(
        {window({{{"control_type", "custom"}, {"hit_leaf", true}, {"children", {far_subtree, button("Near")}}}})})));
    // Clears the counts just before the click, so that only the calls of this one description are
    // compared.
    sim->reset_call_counts();
    EXPECT_EQ(describe_click_at(facilities(sim), &identity, 20, 20), other("Click on \"Near\""));
    // The custom element and "Near" are searched; the far group is only measured.
    EXPECT_EQ(sim->call_counts()["first_child"], 2u);
}

// ---- Failures of the accessibility tree ----

TEST(NamingFailures, NoInstanceNoElementOrNoWalkerGiveNothing) {
    auto sim = std::make_shared<SimAutomation>();
    ASSERT_TRUE(sim->set_trees(Json::array({window({button("Save")})})));
    // Creation has to come first. Once it has succeeded the instance is kept, so a creation
    // failure armed in a later round would never be met.
    for (auto call : {SimAutomation::Call::create_instance, SimAutomation::Call::element_from_point,
                      SimAutomation::Call::raw_view_walker}) {
        // Arms a single failure, which the first description below uses up. The second then runs
        // against working calls.
        sim->fail_next(call, 1, "unavailable");
        EXPECT_EQ(describe_click_at(facilities(sim), &identity, 20, 20), std::nullopt);
        // The next click works again; a failed creation is retried then.
        EXPECT_EQ(describe_click_at(facilities(sim), &identity, 20, 20), other("Click on \"Save\""));
    }
}

// Three clicks, one creation. The count is that of a new SimAutomation, so an instance kept from
// another automation object on the same thread must not be used in its place.
TEST(NamingFailures, InstanceIsMadeOncePerThread) {
    auto sim = std::make_shared<SimAutomation>();
    ASSERT_TRUE(sim->set_trees(Json::array({window({button("Save")})})));
    for (int i = 0; i < 3; ++i) (void)describe_click_at(facilities(sim), &identity, 20, 20);
    EXPECT_EQ(sim->call_counts()["create_instance"], 1u);
}

// There is no point in these cases: the click is at (20, 20) throughout.
struct FailureCase {
    std::string label;
    Json trees;
    std::optional<ClickDescription> expected;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

class UnreadableParts : public ::testing::TestWithParam<FailureCase> {};

// One unreadable property must not make the call fail as a whole. The result is a weaker name, a
// lost ownership or no description, depending on which part is missing.
TEST_P(UnreadableParts, WeakenTheResult) {
    auto sim = std::make_shared<SimAutomation>();
    ASSERT_TRUE(sim->set_trees(GetParam().trees));
    EXPECT_EQ(describe_click_at(facilities(sim), &identity, 20, 20), GetParam().expected);
}

// Works on its own copy of the element and lists under "fail" the properties that the simulation
// then refuses to give. A list that was already there is replaced, not extended.
Json failing(Json element, std::initializer_list<const char*> parts) {
    element["fail"] = Json::array();
    for (const char* part : parts) element["fail"].push_back(part);
    return element;
}

// A failure may cost one element or the rest of a search. A child without a rectangle is skipped
// and the next one is used, but when the step to the next sibling fails, "Unreached" is not tried
// although it lies under the point. A failed step to the parent ends the walk before "Row" in the
// same way. With the process id unreadable, the window's "own" mark does not help and the button
// counts as another program's. The types 49999 and 50041 lie just outside UI Automation's range of
// 50000 to 50040.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableParts,
    ::testing::Values(
        FailureCase{"unreadable_name_falls_back_to_label",
                    {window({{{"control_type", "text"}, {"id", "l"}, {"name", "Label"}, {"rect", rect(0, 0, 5, 5)}},
                             failing({{"control_type", "button"},
                                      {"name", "Save"},
                                      {"labelled_by", "l"},
                                      {"rect", rect(10, 10, 80, 30)}},
                                     {"name"})})},
                    other("Click on \"Label\"")},
        FailureCase{
            "unreadable_control_type_has_no_name", {window({failing(button("Save"), {"control_type"})})}, std::nullopt},
        FailureCase{"control_type_above_the_known_range",
                    {window({{{"control_type", 50041}, {"name", "Save"}}})},
                    std::nullopt},
        FailureCase{"control_type_below_the_known_range",
                    {window({{{"control_type", 49999}, {"name", "Save"}}})},
                    std::nullopt},
        FailureCase{"unreadable_process_id_lets_the_taskbar_test_decide",
                    {window({failing(button("Save"), {"process_id"})}, {{"process_id", "own"}})},
                    other("Click on \"Save\"")},
        FailureCase{"unreadable_rectangle_is_passed_over",
                    {window({{{"control_type", "custom"},
                              {"hit_leaf", true},
                              {"children", {failing(button("Hidden"), {"rect"}), button("Shown")}}}})},
                    other("Click on \"Shown\"")},
        FailureCase{"failing_next_sibling_ends_the_search",
                    {window({{{"control_type", "custom"},
                              {"hit_leaf", true},
                              {"children",
                               {failing({{"control_type", "text"}, {"rect", rect(500, 500, 5, 5)}}, {"next_sibling"}),
                                button("Unreached")}}}})},
                    std::nullopt},
        FailureCase{"failing_parent_ends_the_walk",
                    {window({{{"control_type", "list_item"},
                              {"name", "Row"},
                              {"children", {failing({{"control_type", "image"}}, {"parent"})}}}})},
                    std::nullopt}),
    [](const auto& info) { return info.param.label; });

// ---- The pieces ----

TEST(UsableName, Table) {
    EXPECT_TRUE(is_usable_name("Save"));
    // An icon character does no harm as long as something readable stands beside it.
    EXPECT_TRUE(is_usable_name("\uE700 Save"));
    EXPECT_TRUE(is_usable_name("\uF8FFé"));
    EXPECT_FALSE(is_usable_name(""));
    // White space is meant in the Unicode sense: U+3000 is the ideographic space.
    EXPECT_FALSE(is_usable_name(" \t\u3000\n"));
    EXPECT_FALSE(is_usable_name("popuphost"));
    // Compared after trimming and without regard to capitals, but only as a whole: with a "2" at
    // the end the name is usable again.
    EXPECT_FALSE(is_usable_name("  PopUpHost \n"));
    EXPECT_TRUE(is_usable_name("popuphost2"));
    // U+E000 and U+F8FF are the first and last characters of the private-use area, so both ends of
    // the range are tested, with a no-break space between them that adds nothing readable.
    EXPECT_FALSE(is_usable_name("\uE000\u00A0\uF8FF"));
    EXPECT_TRUE(is_usable_name("\uF900"));  // just past the private-use area
}

TEST(ClickDescriptionText, FoldsAndCuts) {
    EXPECT_EQ(build_click_description("Save"), "Click on \"Save\"");
    // 120 characters is the longest name kept whole. A name of 121 is cut to 119 and the ellipsis,
    // which again makes 120.
    EXPECT_EQ(build_click_description(std::string(120, 'x')), "Click on \"" + std::string(120, 'x') + "\"");
    EXPECT_EQ(build_click_description(std::string(121, 'x')), "Click on \"" + std::string(119, 'x') + "…\"");
    // Characters, not bytes: 121 two-byte letters.
    std::string accents;
    // In UTF-8 each of these letters takes two bytes, so the kept part is 238 bytes long. A cut at
    // a byte count would leave fewer letters or split one in half.
    for (int i = 0; i < 121; ++i) accents += "é";
    std::string kept;
    for (int i = 0; i < 119; ++i) kept += "é";
    EXPECT_EQ(build_click_description(accents), "Click on \"" + kept + "…\"");
    // A line separator followed by a no-break space folds into one ordinary space, like any other
    // run of white space.
    EXPECT_EQ(build_click_description("a\u2028\u00A0b"), "Click on \"a b\"");
}

TEST(ControlTypes, MasksNameTheirTypes) {
    namespace t = os::control_type;
    // The type is added to the message because the loop would not otherwise show which one failed.
    for (std::int32_t type : {t::button, t::check_box, t::combo_box, t::edit, t::hyperlink, t::list_item, t::menu_item,
                              t::radio_button, t::tab_item, t::tree_item, t::split_button})
        EXPECT_TRUE(is_interactive_type(type)) << type;
    // Not being interactive does not make a type a container: text and the app bar are in neither
    // group, as the last loop confirms for both.
    for (std::int32_t type : {t::text, t::image, t::list, t::pane, t::app_bar, t::window})
        EXPECT_FALSE(is_interactive_type(type)) << type;
    for (std::int32_t type :
         {t::list, t::menu_bar, t::scroll_bar, t::status_bar, t::tab, t::tool_bar, t::tree, t::custom, t::group,
          t::data_grid, t::document, t::window, t::pane, t::header, t::table, t::title_bar, t::separator})
        EXPECT_TRUE(is_container_type(type)) << type;
    // A list is a container but its items are not. The parent walk depends on this, since it takes
    // a name from a list item and not from a container.
    for (std::int32_t type : {t::button, t::text, t::list_item, t::menu, t::semantic_zoom, t::app_bar})
        EXPECT_FALSE(is_container_type(type)) << type;
}

TEST(TaskbarTest, LogsItsDebugLine) {
    // Has to exist before the click is described, since it is what collects the message.
    test::LogCapture logs;
    auto sim = std::make_shared<SimAutomation>();
    ASSERT_TRUE(sim->set_taskbar(taskbar("Guide recorder", "Appid: com.quorvane.desktop")));
    EXPECT_EQ(describe_click_at(facilities(sim), &identity, 100, 1060), own("Click on \"Guide recorder\""));
    // ElementsAre demands exactly this one debug message. The button's name differs from the
    // product name, so the line also shows that a match by the id alone is enough for own=true.
    EXPECT_THAT(logs.messages(support::log::Level::debug, log_target),
                ::testing::ElementsAre("taskbar click: name=Some(\"Guide recorder\") "
                                       "appid=Some(\"Appid: com.quorvane.desktop\") -> own=true "
                                       "(appid_match=true, name_match=false)"));
}

TEST(TaskbarTest, WithoutIdentityNothingMatches) {
    auto sim = std::make_shared<SimAutomation>();
    ASSERT_TRUE(sim->set_taskbar(taskbar("", "Appid: ")));
    EXPECT_EQ(describe_click_at(facilities(sim), nullptr, 100, 1060), std::nullopt);
    ASSERT_TRUE(sim->set_taskbar(taskbar("Quorvane Desktop", "Appid: com.quorvane.desktop")));
    // Without an identity there is nothing to compare with, so even a button that carries the
    // program's own name and identifier is reported as another program's. The text is not
    // affected.
    EXPECT_EQ(describe_click_at(facilities(sim), nullptr, 100, 1060), other("Click on \"Quorvane Desktop\""));
}

TEST(SimTree, RejectsMalformedTrees) {
    SimAutomation sim;
    // Each tree passed in must be one that is refused, because the error is read without first
    // asking whether there is one.
    const auto error = [&sim](std::string_view trees) { return sim.set_trees(Json::parse(trees)).error(); };
    // A message starts with the path to the faulty element, with indexes counted from 0, so a slip
    // deep inside a nested tree can be found.
    EXPECT_EQ(error(R"([{"control_type": "buton"}])"), "trees[0].control_type: unknown control type `buton`");
    EXPECT_EQ(error(R"([{"labelled_by": "x"}])"), "trees[0].labelled_by: no element has the id `x`");
    EXPECT_EQ(error(R"([{"children": [{"rect": {"x": 1}}]}])"), "trees[0].children[0].rect: missing `y`");
    EXPECT_EQ(error(R"([{"colour": 1}])"), "trees[0]: unknown key `colour`");
    // The second use of the id is the one reported. Ids have to be unique because labelled_by
    // refers to elements through them.
    EXPECT_EQ(error(R"([{"id": "a"}, {"id": "a"}])"), "trees[1].id: `a` given twice");
    EXPECT_EQ(error(R"({"id": "a"})"), "trees: expected a list of elements");
}

}  // namespace
}  // namespace quorvane::platform
