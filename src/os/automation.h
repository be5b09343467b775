#pragma once

// The desktop's accessibility tree, as far as naming a clicked element needs it: the element at a
// screen point, a walker over the raw tree, and a few properties of an element. Every call can
// fail, as the cross-process calls behind it do. Backends: os/sim (a scripted tree), os/win32
// (UI Automation), os/x11 (AT-SPI).

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/os_error.h"

namespace quorvane::os {

// The error names the failing call ("ElementFromPoint", "get_CurrentName", ...) and carries its
// HRESULT or errno.
template <class T>
using AutomationResult = std::expected<T, OsError>;

// Control types, numbered as UI Automation numbers them.
namespace control_type {
inline constexpr std::int32_t button = 50000;
inline constexpr std::int32_t calendar = 50001;
inline constexpr std::int32_t check_box = 50002;
inline constexpr std::int32_t combo_box = 50003;
inline constexpr std::int32_t edit = 50004;
inline constexpr std::int32_t hyperlink = 50005;
inline constexpr std::int32_t image = 50006;
inline constexpr std::int32_t list_item = 50007;
inline constexpr std::int32_t list = 50008;
inline constexpr std::int32_t menu = 50009;
inline constexpr std::int32_t menu_bar = 50010;
inline constexpr std::int32_t menu_item = 50011;
inline constexpr std::int32_t progress_bar = 50012;
inline constexpr std::int32_t radio_button = 50013;
inline constexpr std::int32_t scroll_bar = 50014;
inline constexpr std::int32_t slider = 50015;
inline constexpr std::int32_t spinner = 50016;
inline constexpr std::int32_t status_bar = 50017;
inline constexpr std::int32_t tab = 50018;
inline constexpr std::int32_t tab_item = 50019;
inline constexpr std::int32_t text = 50020;
inline constexpr std::int32_t tool_bar = 50021;
inline constexpr std::int32_t tool_tip = 50022;
inline constexpr std::int32_t tree = 50023;
inline constexpr std::int32_t tree_item = 50024;
inline constexpr std::int32_t custom = 50025;
inline constexpr std::int32_t group = 50026;
inline constexpr std::int32_t thumb = 50027;
inline constexpr std::int32_t data_grid = 50028;
inline constexpr std::int32_t data_item = 50029;
inline constexpr std::int32_t document = 50030;
inline constexpr std::int32_t split_button = 50031;
inline constexpr std::int32_t window = 50032;
inline constexpr std::int32_t pane = 50033;
inline constexpr std::int32_t header = 50034;
inline constexpr std::int32_t header_item = 50035;
inline constexpr std::int32_t table = 50036;
inline constexpr std::int32_t title_bar = 50037;
inline constexpr std::int32_t separator = 50038;
inline constexpr std::int32_t semantic_zoom = 50039;
inline constexpr std::int32_t app_bar = 50040;
}  // namespace control_type

// The control types' names, from `control_type::button` on: how scripted trees name them.
inline constexpr std::array<std::string_view, 41> control_type_names = {
    "button",      "calendar",  "check_box", "combo_box",    "edit",          "hyperlink",    "image",
    "list_item",   "list",      "menu",      "menu_bar",     "menu_item",     "progress_bar", "radio_button",
    "scroll_bar",  "slider",    "spinner",   "status_bar",   "tab",           "tab_item",     "text",
    "tool_bar",    "tool_tip",  "tree",      "tree_item",    "custom",        "group",        "thumb",
    "data_grid",   "data_item", "document",  "split_button", "window",        "pane",         "header",
    "header_item", "table",     "title_bar", "separator",    "semantic_zoom", "app_bar",
};

// A bounding rectangle in physical pixels of the virtual screen; right and bottom are exclusive.
struct ElementRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    friend bool operator==(const ElementRect&, const ElementRect&) = default;
};

class AutomationElement;
// An element reference; the element is released when the pointer goes.
using Element = std::unique_ptr<AutomationElement>;

class AutomationElement {
  public:
    virtual ~AutomationElement() = default;

    [[nodiscard]] virtual AutomationResult<std::uint32_t> process_id() const = 0;
    // Any number the backend reports; callers decide what counts as a known type.
    [[nodiscard]] virtual AutomationResult<std::int32_t> control_type() const = 0;
    // Texts are UTF-8; none when the element has no such text at all.
    [[nodiscard]] virtual AutomationResult<std::optional<std::string>> name() const = 0;
    [[nodiscard]] virtual AutomationResult<std::optional<std::string>> automation_id() const = 0;
    [[nodiscard]] virtual AutomationResult<std::optional<std::string>> class_name() const = 0;
    [[nodiscard]] virtual AutomationResult<ElementRect> bounding_rectangle() const = 0;
    // The element that labels this one; null when there is none.
    [[nodiscard]] virtual AutomationResult<Element> labelled_by() const = 0;

  protected:
    AutomationElement() = default;
};

// Walks the raw view (every element, none filtered out). Each result is null when there is no
// such element.
class TreeWalker {
  public:
    virtual ~TreeWalker() = default;
    [[nodiscard]] virtual AutomationResult<Element> parent(const AutomationElement& element) = 0;
    [[nodiscard]] virtual AutomationResult<Element> first_child(const AutomationElement& element) = 0;
    [[nodiscard]] virtual AutomationResult<Element> next_sibling(const AutomationElement& element) = 0;

  protected:
    TreeWalker() = default;
};

// One thread's connection to the accessibility tree; used only on the thread that made it.
class AutomationInstance {
  public:
    virtual ~AutomationInstance() = default;
    // The element at a point of the virtual screen (physical pixels).
    [[nodiscard]] virtual AutomationResult<Element> element_from_point(std::int32_t x, std::int32_t y) = 0;
    [[nodiscard]] virtual AutomationResult<std::unique_ptr<TreeWalker>> raw_view_walker() = 0;

  protected:
    AutomationInstance() = default;
};

// The facility: makes the per-thread instances. Thread-safe.
class Automation {
  public:
    virtual ~Automation() = default;
    // Joins the calling thread to what the backend needs (the multithreaded COM apartment on
    // Windows) and connects; fails when either step fails.
    [[nodiscard]] virtual AutomationResult<std::unique_ptr<AutomationInstance>> create_instance() = 0;

  protected:
    Automation() = default;
};

}  // namespace quorvane::os
