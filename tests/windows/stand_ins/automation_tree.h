// The UI Automation stand-in's scripted tree: what a test says the desktop's elements are, read
// from <QUORVANE_STAND_IN_DIR>/automation-tree.json:
//   {"elements": [{"id": "save", "control_type": "button" | 50000 (os/automation.h's names or
//                  numbers), "name": "Save" | null,
//                  "automation_id": ..., "class_name": ..., "process_id": N,
//                  "rect": {"x", "y", "w", "h"}, "labelled_by": "<id>",
//                  "hit_test": false (not found from a point, only by the walk), "children": [...]}]}
// The elements are the desktop's children; the desktop itself is the root.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::stand_in::automation {

struct Node {
    std::string id;
    std::int32_t control_type = 0;
    std::optional<std::string> name;  // none: the empty name UI Automation gives elements without one
    std::string automation_id;
    std::string class_name;
    std::int32_t process_id = 0;
    RECT rect{};
    bool hit_test = true;
    std::optional<std::size_t> labelled_by;
    std::optional<std::size_t> parent;
    std::vector<std::size_t> children;
};

// Node 0 is the desktop.
struct Tree {
    std::vector<Node> nodes;

    // The deepest element that is hit-tested and holds the point (the desktop when none does).
    [[nodiscard]] std::size_t element_at(POINT point) const;
    [[nodiscard]] std::optional<std::size_t> next_sibling(std::size_t node) const;
};

[[nodiscard]] std::expected<Tree, std::string> read_tree(std::string_view json_text);

}  // namespace quorvane::stand_in::automation
