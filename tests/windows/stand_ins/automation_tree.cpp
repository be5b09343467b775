/*
 * Turns the test's JSON into a flat vector of nodes and answers where a point falls and which
 * sibling comes next. read_tree puts the desktop at index 0, then Reader::add appends each element
 * before its children, so a parent's index is lower than its descendants'. Nodes refer to one
 * another by index because the vector moves them as it grows. Labels are resolved in a second
 * pass, once every id is known. The first error ends the reading, and the partial tree is dropped.
 */
#include "stand_ins/automation_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "os/automation.h"
#include "support/json.h"

namespace quorvane::stand_in::automation {

namespace {

using Json = support::json::Value;

// A control type's id by its name in os/automation.h.
std::optional<std::int32_t> control_type_named(std::string_view name) {
    // The id is the name's position added to the button id, so the list must start with button and
    // follow the numeric order without gaps: the third name gives button + 2.
    const auto& names = os::control_type_names;
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return std::nullopt;
    return os::control_type::button + static_cast<std::int32_t>(found - names.begin());
}

// What the recursion shares: the nodes so far, the index of each id, and the labels still to be
// resolved as pairs of node index and target id.
struct Reader {
    Tree tree;
    std::map<std::string, std::size_t> ids;
    std::vector<std::pair<std::size_t, std::string>> labels;

    std::expected<void, std::string> add(const Json& element, std::size_t parent) {
        if (!element.is_object()) return std::unexpected("an element is not an object");
        Node node;
        node.parent = parent;
        // An element without an id is named after the index it is about to get: the first one
        // under the desktop becomes element-1.
        node.id = element.value("id", fmt::format("element-{}", tree.nodes.size()));
        const Json& type = element.value("control_type", Json());
        // An integer is taken as it is, without a look at the known names; a string must be one of
        // them.
        if (type.is_number_integer()) {
            node.control_type = type.get<std::int32_t>();
        } else if (const auto named = type.is_string() ? control_type_named(type.get<std::string>()) : std::nullopt) {
            node.control_type = *named;
        } else {
            return std::unexpected(fmt::format("{}: control_type {} is not a known type", node.id, type.dump()));
        }
        if (const auto name = element.find("name"); name != element.end() && name->is_string())
            node.name = name->get<std::string>();
        node.automation_id = element.value("automation_id", "");
        node.class_name = element.value("class_name", "");
        node.process_id = element.value("process_id", 0);
        node.hit_test = element.value("hit_test", true);
        const Json& rect = element.value("rect", Json::object());
        const int x = rect.value("x", 0), y = rect.value("y", 0);
        // RECT holds edges, not sizes: x 10 and w 30 give left 10 and right 40. Without w or h the
        // rectangle is empty and no point hits it.
        node.rect = {x, y, x + rect.value("w", 0), y + rect.value("h", 0)};
        const std::size_t index = tree.nodes.size();
        // Ids must be unique because labels look nodes up by them. "desktop" is taken from the
        // start.
        if (!ids.emplace(node.id, index).second) return std::unexpected(fmt::format("two elements are {}", node.id));
        if (element.contains("labelled_by")) labels.emplace_back(index, element.value("labelled_by", ""));
        // The node is stored before its children are read, so that its index is valid as their
        // parent. The parent is reached by index, since push_back may have moved it.
        tree.nodes.push_back(std::move(node));
        tree.nodes[parent].children.push_back(index);
        for (const Json& child : element.value("children", Json::array()))
            if (auto added = add(child, index); !added) return added;
        return {};
    }
};

}  // namespace

// Goes down one level per round, into the first child in file order that holds the point, so of
// overlapping siblings the earlier one wins. A child with hit_test off is passed over with its
// whole subtree, and a child that sticks out of its parent is found only where the parent is hit
// too.
std::size_t Tree::element_at(POINT point) const {
    std::size_t found = 0;
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (const std::size_t child : nodes[found].children) {
            const Node& node = nodes[child];
            // PtInRect leaves out the right and bottom edges, so neighbours that share an edge do
            // not both match.
            if (node.hit_test && ::PtInRect(&node.rect, point)) {
                found = child;
                deeper = true;
                break;
            }
        }
    }
    return found;
}

std::optional<std::size_t> Tree::next_sibling(std::size_t node) const {
    if (!nodes[node].parent) return std::nullopt;
    const auto& siblings = nodes[*nodes[node].parent].children;
    // Comparing i + 1 with the size stops before the last sibling, which has no next one.
    for (std::size_t i = 0; i + 1 < siblings.size(); ++i)
        if (siblings[i] == node) return siblings[i + 1];
    return std::nullopt;
}

std::expected<Tree, std::string> read_tree(std::string_view json_text) {
    const Json document = Json::parse(json_text, nullptr, false);
    if (!document.is_object() || !document.contains("elements") || !document["elements"].is_array())
        return std::unexpected("the tree is not {\"elements\": [...]}");
    Reader reader;
    Node desktop;
    desktop.id = "desktop";
    desktop.control_type = os::control_type::pane;
    desktop.name = "Desktop";
    desktop.class_name = "#32769";
    // The virtual screen spans all monitors and its origin can be negative: a left edge of -1920
    // with a width of 3840 gives a right edge of 1920.
    desktop.rect = {::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                    ::GetSystemMetrics(SM_XVIRTUALSCREEN) + ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
                    ::GetSystemMetrics(SM_YVIRTUALSCREEN) + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    reader.tree.nodes.push_back(std::move(desktop));
    reader.ids.emplace("desktop", 0);
    for (const Json& element : document["elements"])
        if (auto added = reader.add(element, 0); !added) return std::unexpected(added.error());
    // Runs after all elements are read, so a label may come later in the file than the element
    // that names it.
    for (const auto& [node, label] : reader.labels) {
        const auto it = reader.ids.find(label);
        if (it == reader.ids.end()) return std::unexpected(fmt::format("labelled_by names no element: {}", label));
        reader.tree.nodes[node].labelled_by = it->second;
    }
    return std::move(reader.tree);
}

}  // namespace quorvane::stand_in::automation
