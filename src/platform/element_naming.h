#pragma once

// Names the element under a click for the step's description (`Click on "Save"`), through the
// desktop's accessibility tree, and tells whether the click hit the program itself: an element of
// its own process or its own task-bar button.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/automation.h"
#include "os/facilities.h"
#include "platform/log_target.h"

namespace quorvane::platform {

// The program as a task-bar button names it: its product name, its identifier and the full path
// of its executable (lower-cased). An empty text matches nothing.
struct OwnProgram {
    std::string_view product_name;
    std::string_view identifier;
    std::string_view executable_path;
};

// Children looked at per click in the search below the clicked element, whatever the depth.
inline constexpr std::size_t child_search_budget = 4000;
inline constexpr std::size_t child_search_max_depth = 40;
// The clicked element and up to this many ancestors are tried for a name...
inline constexpr int parent_walk_ancestors = 6;
// ...and for the task-bar button.
inline constexpr int taskbar_walk_ancestors = 8;
// Longer names are cut to one character less and "…".
inline constexpr std::size_t max_name_chars = 120;

// Button, CheckBox, ComboBox, Edit, Hyperlink, ListItem, MenuItem, RadioButton, TabItem, TreeItem,
// SplitButton: bits over Button's number.
inline constexpr std::uint32_t interactive_types_mask = 0x810828BD;
// List, MenuBar, ScrollBar, StatusBar, Tab, ToolBar, Tree, Custom, Group, DataGrid, Document,
// Window, Pane, Header, Table, TitleBar, Separator: bits over List's number. Their own names are
// never used.
inline constexpr std::uint32_t container_types_mask = 0x7756A645;

[[nodiscard]] bool is_known_control_type(std::int32_t type);
[[nodiscard]] bool is_interactive_type(std::int32_t type);
[[nodiscard]] bool is_container_type(std::int32_t type);

struct ClickDescription {
    std::string text;
    // The click hit the program's own interface or its own task-bar button.
    bool own = false;

    friend bool operator==(const ClickDescription&, const ClickDescription&) = default;
};

struct SearchCandidate {
    std::string name;
    std::int64_t area = 0;  // of the bounding rectangle, at least 0
    bool interactive = false;
};

// The description of the element at the click (physical pixels), or none when nothing usable is
// found or the accessibility tree cannot be reached. Uses the calling thread's instance of the
// automation facility, made on first use and kept for the thread's life; `identity` null counts
// as three empty texts.
[[nodiscard]] std::optional<ClickDescription> describe_click_at(const os::Facilities& os, const OwnProgram* identity,
                                                                double x, double y);

// The element's usable name (its own, else its label's), trimmed; none for a container.
[[nodiscard]] std::optional<std::string> read_element_properties(const os::AutomationElement& element);

// False for an empty or blank text, for "popuphost" in any capitals, and for a text of icon-font
// glyphs (private-use characters) and white space only.
[[nodiscard]] bool is_usable_name(std::string_view text);

// The best named descendant of `parent` under the point: interactive before not, then the smaller
// area, then the earlier. `budget` is shared by the whole search of one click.
[[nodiscard]] std::optional<SearchCandidate> find_named_element(os::TreeWalker& walker,
                                                                const os::AutomationElement& parent, std::int32_t px,
                                                                std::int32_t py, std::size_t depth,
                                                                std::size_t& budget);

// `Click on "{}"` with white space folded and a long name cut.
[[nodiscard]] std::string build_click_description(std::string_view name);
[[nodiscard]] ClickDescription describe_click_element(bool own, std::string_view name);

// Whether the element is, or lies in, the program's own button on a task bar.
[[nodiscard]] bool is_own_taskbar_button(const os::AutomationElement& element, os::TreeWalker& walker,
                                         const OwnProgram* identity);

}  // namespace quorvane::platform
