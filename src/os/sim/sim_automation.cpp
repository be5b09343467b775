/*
 * Answers UI Automation style queries from element trees scripted in JSON. A Reader turns the JSON
 * into an immutable Desktop, which set_trees or set_taskbar then swaps into the mutex-guarded
 * State; when the reading fails, the previous Desktop stays in place. A point query takes a
 * snapshot of the current Desktop, and the element it returns carries that snapshot along through
 * the walker's steps, so a walk never mixes two versions. Calls are counted before failures are
 * looked at, so failed calls count too. A null node stands for the desktop root.
 */
#include "os/sim/sim_automation.h"

#include <array>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace quorvane::os::sim {

namespace {

using Json = support::json::Value;

// What can be made to fail on one element.
enum class Failing : std::uint32_t {
    // Each value has its own bit, so the switches of one node combine in a single integer: name
    // and rect together give 1 | 16 = 17.
    name = 1u << 0,
    control_type = 1u << 1,
    automation_id = 1u << 2,
    class_name = 1u << 3,
    rect = 1u << 4,
    process_id = 1u << 5,
    labelled_by = 1u << 6,
    parent = 1u << 7,
    first_child = 1u << 8,
    next_sibling = 1u << 9,
};

// The spellings a "fail" list may use. A new switch needs an entry here and a case in call_of, and
// the array size has to grow with it.
constexpr std::array<std::pair<std::string_view, Failing>, 10> failing_names = {{
    {"name", Failing::name},
    {"control_type", Failing::control_type},
    {"automation_id", Failing::automation_id},
    {"class_name", Failing::class_name},
    {"rect", Failing::rect},
    {"process_id", Failing::process_id},
    {"labelled_by", Failing::labelled_by},
    {"parent", Failing::parent},
    {"first_child", Failing::first_child},
    {"next_sibling", Failing::next_sibling},
}};

// The calls of the Windows API whose failure each switch stands for.
constexpr std::string_view call_of(Failing failing) {
    switch (failing) {
        case Failing::name: return "get_CurrentName";
        case Failing::control_type: return "get_CurrentControlType";
        case Failing::automation_id: return "get_CurrentAutomationId";
        case Failing::class_name: return "get_CurrentClassName";
        case Failing::rect: return "get_CurrentBoundingRectangle";
        case Failing::process_id: return "get_CurrentProcessId";
        case Failing::labelled_by: return "get_CurrentLabeledBy";
        case Failing::parent: return "GetParentElement";
        case Failing::first_child: return "GetFirstChildElement";
        case Failing::next_sibling: return "GetNextSiblingElement";
    }
    // Reached only by a value outside the enumerators; the cases above cover all of them.
    return "?";
}

// UIA_E_ELEMENTNOTAVAILABLE, what a vanished element answers.
constexpr std::uint32_t element_not_available = 0x80040201;

// The read-only model of one element; a tree is never changed after it is built.
struct Node {
    std::string id;
    // Kept when the JSON gives no control type.
    std::int32_t control_type = control_type::custom;
    std::optional<std::string> name;
    std::optional<std::string> automation_id;
    std::optional<std::string> class_name;
    ElementRect rect;
    std::uint32_t process_id = other_process_id;
    // Held as an id, not a pointer, because the element it names may come later in the JSON or in
    // another tree. The lookup happens in Desktop::by_id when the label is asked for.
    std::optional<std::string> labelled_by;
    bool hit_leaf = false;
    std::uint32_t failing = 0;
    const Node* parent = nullptr;  // null for a top-level element, whose parent is the desktop
    std::size_t index = 0;         // position among its siblings
    // Children sit behind unique_ptr so that a node's address stays the same while the vectors
    // grow or the tree is moved. The parent pointers and the by_id map depend on that.
    std::vector<std::unique_ptr<Node>> children;

    [[nodiscard]] bool fails(Failing f) const { return (failing & static_cast<std::uint32_t>(f)) != 0; }
    // The left and top edges belong to the rectangle, the right and bottom edges do not. With left
    // 10 and right 20, x = 10 and x = 19 are inside and x = 20 is outside, so two elements side by
    // side never both hold a point on their shared edge. A rectangle of zero width or height holds
    // no point.
    [[nodiscard]] bool holds(std::int32_t x, std::int32_t y) const {
        return rect.left <= x && x < rect.right && rect.top <= y && y < rect.bottom;
    }
};

// One version of the desktop's trees: replaced whole, kept alive by the elements handed out.
struct Desktop {
    std::vector<std::unique_ptr<Node>> tops;  // topmost first; the task bar, when set, leads
    // Non-owning pointers into the trees of `tops`, valid as long as this Desktop lives. Elements
    // without an id are not listed.
    std::map<std::string, const Node*, std::less<>> by_id;
};

}  // namespace

// Shared through shared_ptr by the SimAutomation and the instances, walkers and elements made from
// it, so those keep working after the SimAutomation is gone. The mutex guards all the other
// fields.
struct SimAutomation::State {
    mutable std::mutex mutex;
    // Starts as an empty desktop and not as null, so that current() has something to return before
    // set_trees is first called.
    std::shared_ptr<const Desktop> desktop = std::make_shared<Desktop>();
    // What set_trees and set_taskbar were last given, to rebuild from either change.
    Json trees = Json::array();
    // Null means that there is no task bar.
    Json taskbar = nullptr;
    // For each call, the messages of the failures still to come, oldest first; injected() takes
    // from the front and fail_next adds at the back.
    std::map<Call, std::vector<std::string>> failures;
    std::map<std::string, std::uint64_t, std::less<>> counts;

    void count(std::string_view call) {
        std::lock_guard lock(mutex);
        // The transparent comparator lets the map be searched with the string_view directly; a
        // string is built only the first time a name is counted.
        auto it = counts.find(call);
        if (it == counts.end()) it = counts.emplace(std::string(call), 0).first;
        ++it->second;
    }
    // The injected failure of the call, if one is due.
    std::optional<OsError> injected(Call call, std::string_view name) {
        // The lock covers both the look and the removal, so two threads calling at once cannot use
        // up the same queued failure.
        std::lock_guard lock(mutex);
        auto& due = failures[call];
        if (due.empty()) return std::nullopt;
        OsError error =
            OsError::from_call(name, fmt::format("{} failed: {}", name, due.front()), 0x80004005 /* E_FAIL */);
        // Removed only after the message has been formatted into the error, since front() refers
        // to the entry erased here.
        due.erase(due.begin());
        return error;
    }
    // Copies the pointer under the lock. The caller then reads its version without locking, even
    // while set_trees puts another one in place, because a Desktop does not change once it is
    // published.
    [[nodiscard]] std::shared_ptr<const Desktop> current() const {
        std::lock_guard lock(mutex);
        return desktop;
    }
};

namespace {

using StatePtr = std::shared_ptr<SimAutomation::State>;

// The error of a switched-on element failure. Its kind is `gone`, unlike the errors from
// State::injected, which carry E_FAIL and are given no kind here.
OsError failure(Failing which) {
    return OsError::from_call(call_of(which), fmt::format("{} failed: the element is not available", call_of(which)),
                              element_not_available, OsError::Kind::gone);
}

// An element handed to the program: a node of one desktop version, or that desktop's root.
class SimElement final : public AutomationElement {
  public:
    // A null node makes this the root of the given desktop. The shared desktop pointer keeps the
    // node's memory alive, so the node must belong to that same desktop.
    SimElement(StatePtr state, std::shared_ptr<const Desktop> desktop, const Node* node)
        : state_(std::move(state)), desktop_(std::move(desktop)), node_(node) {}

    [[nodiscard]] const Node* node() const { return node_; }
    [[nodiscard]] const std::shared_ptr<const Desktop>& desktop() const { return desktop_; }
    [[nodiscard]] const StatePtr& state() const { return state_; }

    // The property reads follow one pattern: count the call, give a fixed answer for the root,
    // report a switched-on failure, and otherwise return the node's value. The root has no Node
    // and thus no failure switches.
    AutomationResult<std::uint32_t> process_id() const override {
        state_->count("process_id");
        if (!node_) return shell_process_id;
        if (node_->fails(Failing::process_id)) return std::unexpected(failure(Failing::process_id));
        return node_->process_id;
    }
    AutomationResult<std::int32_t> control_type() const override {
        state_->count("control_type");
        if (!node_) return control_type::pane;
        if (node_->fails(Failing::control_type)) return std::unexpected(failure(Failing::control_type));
        return node_->control_type;
    }
    AutomationResult<std::optional<std::string>> name() const override {
        state_->count("name");
        if (!node_) return std::optional<std::string>("Desktop 1");
        if (node_->fails(Failing::name)) return std::unexpected(failure(Failing::name));
        return node_->name;
    }
    AutomationResult<std::optional<std::string>> automation_id() const override {
        state_->count("automation_id");
        // An empty optional inside a successful result: the root has no automation id, which is
        // different from a failed read.
        if (!node_) return std::optional<std::string>();
        if (node_->fails(Failing::automation_id)) return std::unexpected(failure(Failing::automation_id));
        return node_->automation_id;
    }
    AutomationResult<std::optional<std::string>> class_name() const override {
        state_->count("class_name");
        if (!node_) return std::optional<std::string>("#32769");
        if (node_->fails(Failing::class_name)) return std::unexpected(failure(Failing::class_name));
        return node_->class_name;
    }
    AutomationResult<ElementRect> bounding_rectangle() const override {
        state_->count("rect");
        if (!node_) return ElementRect{};
        if (node_->fails(Failing::rect)) return std::unexpected(failure(Failing::rect));
        return node_->rect;
    }
    AutomationResult<Element> labelled_by() const override {
        state_->count("labelled_by");
        if (!node_ || !node_->labelled_by) return Element();
        if (node_->fails(Failing::labelled_by)) return std::unexpected(failure(Failing::labelled_by));
        // Looked up in this element's own desktop version, so the label found is from the same
        // tree generation even if the current desktop has been replaced since.
        const auto it = desktop_->by_id.find(*node_->labelled_by);
        // check_links refuses a desktop with an unresolved label, so a desktop made by
        // build_desktop does not get here.
        if (it == desktop_->by_id.end()) return Element();
        return std::make_unique<SimElement>(state_, desktop_, it->second);
    }

  private:
    StatePtr state_;
    std::shared_ptr<const Desktop> desktop_;
    const Node* node_;
};

// Keeps no position of its own: each step starts from the element passed in and looks in that
// element's desktop. One walker can therefore serve elements of different desktop versions.
class SimWalker final : public TreeWalker {
  public:
    explicit SimWalker(StatePtr state) : state_(std::move(state)) {}

    AutomationResult<Element> parent(const AutomationElement& element) override {
        state_->count("parent");
        // An unchecked cast, here and in the other two steps: the element must be a SimElement,
        // that is, one that came from this simulation.
        const auto& e = static_cast<const SimElement&>(element);
        // The root has no parent; the empty Element tells the caller that the walk up has ended.
        if (!e.node()) return Element();
        if (e.node()->fails(Failing::parent)) return std::unexpected(failure(Failing::parent));
        return make(e, e.node()->parent);  // a top-level element's parent is the desktop root
    }
    AutomationResult<Element> first_child(const AutomationElement& element) override {
        state_->count("first_child");
        const auto& e = static_cast<const SimElement&>(element);
        // The root's children are the top-level elements. Both branches are vectors of the same
        // type, so this binds a reference and copies nothing.
        const auto& children = e.node() ? e.node()->children : e.desktop()->tops;
        if (e.node() && e.node()->fails(Failing::first_child)) return std::unexpected(failure(Failing::first_child));
        if (children.empty()) return Element();
        return make(e, children.front().get());
    }
    AutomationResult<Element> next_sibling(const AutomationElement& element) override {
        state_->count("next_sibling");
        const auto& e = static_cast<const SimElement&>(element);
        if (!e.node()) return Element();
        if (e.node()->fails(Failing::next_sibling)) return std::unexpected(failure(Failing::next_sibling));
        // Top-level elements have a null parent, so their siblings are found in the desktop's own
        // list.
        const auto& siblings = e.node()->parent ? e.node()->parent->children : e.desktop()->tops;
        // Relies on index being the position in that list. With three siblings, the one at index 2
        // gives next = 3, which is past the end, and the walk along the row ends with an empty
        // Element.
        const std::size_t next = e.node()->index + 1;
        if (next >= siblings.size()) return Element();
        return make(e, siblings[next].get());
    }

  private:
    // Hands on the desktop of the starting element, not the current one, because `node` points
    // into it. A null node yields the root.
    Element make(const SimElement& from, const Node* node) {
        return std::make_unique<SimElement>(state_, from.desktop(), node);
    }
    StatePtr state_;
};

class SimInstance final : public AutomationInstance {
  public:
    explicit SimInstance(StatePtr state) : state_(std::move(state)) {}

    // Finds the first top-level element that holds the point, then goes down one level at a time
    // to the first child that holds it. A child lying outside its parent's rectangle is not found
    // at a point its parent does not hold.
    AutomationResult<Element> element_from_point(std::int32_t x, std::int32_t y) override {
        state_->count("element_from_point");
        if (auto error = state_->injected(SimAutomation::Call::element_from_point, "ElementFromPoint"))
            return std::unexpected(std::move(*error));
        // Taken once and used for the whole search, so that a set_trees on another thread cannot
        // free the nodes being visited.
        auto desktop = state_->current();
        const Node* hit = nullptr;
        // The order is topmost first, so stopping at the first match gives the element in front
        // where several overlap.
        for (const auto& top : desktop->tops) {
            if (top->holds(x, y)) {
                hit = top.get();
                break;
            }
        }
        while (hit && !hit->hit_leaf) {
            const Node* deeper = nullptr;
            for (const auto& child : hit->children) {
                if (child->holds(x, y)) {
                    deeper = child.get();
                    break;
                }
            }
            // No child holds the point, so the current element is the deepest one and remains the
            // answer.
            if (!deeper) break;
            hit = deeper;
        }
        // Nothing there: the desktop itself, as UI Automation answers.
        return std::make_unique<SimElement>(state_, std::move(desktop), hit);
    }
    AutomationResult<std::unique_ptr<TreeWalker>> raw_view_walker() override {
        state_->count("raw_view_walker");
        if (auto error = state_->injected(SimAutomation::Call::raw_view_walker, "get_RawViewWalker"))
            return std::unexpected(std::move(*error));
        return std::make_unique<SimWalker>(state_);
    }

  private:
    StatePtr state_;
};

// ---- Reading the JSON form ----

struct Reader {
    // One Reader reads the task bar and all the trees of a desktop, so an id must be unique across
    // all of them, not just within its tree.
    std::map<std::string, const Node*, std::less<>> by_id;
    std::vector<std::pair<const Node*, std::string>> label_links;  // checked once all ids are known

    // Bounds the recursion of element(). Top-level elements have depth 0, so depth 256 is still
    // accepted and 257 is an error.
    static constexpr int max_element_depth = 256;

    // Keeps three cases apart: an absent key or null gives no text, a string gives that string
    // even when empty, and anything else is an error.
    std::expected<std::optional<std::string>, std::string> optional_text(const Json& spec, const char* key,
                                                                         const std::string& where) {
        if (!spec.contains(key) || spec[key].is_null()) return std::optional<std::string>();
        if (!spec[key].is_string()) return std::unexpected(fmt::format("{}.{}: expected a text or null", where, key));
        return std::optional<std::string>(spec[key].get<std::string>());
    }

    static std::expected<std::int32_t, std::string> whole(const Json& value, const std::string& where) {
        if (!value.is_number_integer()) return std::unexpected(fmt::format("{}: expected a whole number", where));
        // Read as 64 bits so that the range can be tested before narrowing: 2147483648 is reported
        // as out of range and does not wrap to a negative number.
        const auto n = value.get<std::int64_t>();
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
            return std::unexpected(fmt::format("{}: out of range", where));
        return static_cast<std::int32_t>(n);
    }

    static std::expected<std::int32_t, std::string> control_type_of(const Json& type, const std::string& where) {
        if (!type.is_string())
            return whole(type, where + ".control_type");  // any number: tests give unknown ones on purpose
        const auto name = type.get<std::string>();
        // The position of the name in control_type_names is its offset from control_type::button,
        // so position 3 gives button + 3. This holds only while that table stays in the order of
        // the numeric ids, without gaps.
        std::size_t i = 0;
        while (i < control_type_names.size() && control_type_names[i] != name) ++i;
        if (i == control_type_names.size())
            return std::unexpected(fmt::format("{}.control_type: unknown control type `{}`", where, name));
        return control_type::button + static_cast<std::int32_t>(i);
    }

    // Turns position and size into edges: x 10, y 20, w 30, h 40 becomes left 10, top 20, right
    // 40, bottom 60. All four keys are required; x and y may be negative.
    static std::expected<ElementRect, std::string> rect_of(const Json& rect, const std::string& where) {
        if (!rect.is_object()) return std::unexpected(fmt::format("{}.rect: expected {{x, y, w, h}}", where));
        std::array<std::int32_t, 4> v{};
        const std::array<const char*, 4> keys = {"x", "y", "w", "h"};
        for (std::size_t i = 0; i < 4; ++i) {
            if (!rect.contains(keys[i])) return std::unexpected(fmt::format("{}.rect: missing `{}`", where, keys[i]));
            auto n = whole(rect[keys[i]], fmt::format("{}.rect.{}", where, keys[i]));
            if (!n) return std::unexpected(n.error());
            v[i] = *n;
        }
        // A size of zero passes; such an element exists in the tree but no point hits it.
        if (v[2] < 0 || v[3] < 0) return std::unexpected(fmt::format("{}.rect: negative size", where));
        // Added in 64 bits because the sum can leave the 32-bit range: x = 2147483647 with w = 1
        // gives 2147483648, which the next check refuses.
        const std::int64_t right = std::int64_t{v[0]} + v[2];
        const std::int64_t bottom = std::int64_t{v[1]} + v[3];
        if (right > std::numeric_limits<std::int32_t>::max() || bottom > std::numeric_limits<std::int32_t>::max())
            return std::unexpected(fmt::format("{}.rect: out of range", where));
        return ElementRect{v[0], v[1], static_cast<std::int32_t>(right), static_cast<std::int32_t>(bottom)};
    }

    static std::expected<std::uint32_t, std::string> process_id_of(const Json& pid, const std::string& where) {
        if (pid.is_string() && pid.get<std::string>() == "own") return own_process_id;
        // Numbers from 0 to 4294967295 pass; negative numbers, fractions and texts other than
        // "own" fall through to the error.
        if (pid.is_number_unsigned() && pid.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(pid.get<std::uint64_t>());
        return std::unexpected(fmt::format("{}.process_id: expected a process id or \"own\"", where));
    }

    // The failures a "fail" list switches on, as bits.
    static std::expected<std::uint32_t, std::string> failing_of(const Json& list, const std::string& where) {
        if (!list.is_array()) return std::unexpected(fmt::format("{}.fail: expected a list", where));
        std::uint32_t failing = 0;
        for (const Json& item : list) {
            // Searches the table for the entry's text. The pointer found refers to the constant
            // table, so it outlives the lambda; an item that is not a text gives null without a
            // search.
            const auto* found = item.is_string() ? [&]() -> const std::pair<std::string_view, Failing>* {
                for (const auto& entry : failing_names)
                    if (entry.first == item.get<std::string>()) return &entry;
                return nullptr;
            }()
                : nullptr;
            if (!found) return std::unexpected(fmt::format("{}.fail: unknown entry {}", where, item.dump()));
            // Combined with OR, so an entry listed twice has the same effect as once.
            failing |= static_cast<std::uint32_t>(found->second);
        }
        return failing;
    }

    // Reads one element and, by recursion, everything below it. `where` is the path used in error
    // messages, such as trees[0].children[2]. The caller sets the returned node's index, as only
    // it knows the position. On an error the partly built nodes are freed while by_id and
    // label_links may still point at them, so the Reader must not be used afterwards.
    std::expected<std::unique_ptr<Node>, std::string> element(const Json& spec, const Node* parent,
                                                              const std::string& where, int depth) {
        if (depth > max_element_depth) return std::unexpected(fmt::format("{}: nested too deeply", where));
        if (!spec.is_object()) return std::unexpected(fmt::format("{}: expected an element object", where));
        static const std::set<std::string, std::less<>> known = {
            "id",         "control_type", "name",     "class_name", "automation_id", "rect",
            "process_id", "labelled_by",  "hit_leaf", "fail",       "children"};
        // Refuses unknown keys, so a misspelled one is reported instead of silently leaving a
        // default in place.
        for (const auto& [key, _] : spec.items()) {
            if (!known.contains(key)) return std::unexpected(fmt::format("{}: unknown key `{}`", where, key));
        }
        auto node = std::make_unique<Node>();
        node->parent = parent;
        // Must come before the element's own keys are read, as those overwrite the inherited
        // values. The parent's rectangle and process id are already final here, because children
        // are read last.
        if (parent) {
            node->rect = parent->rect;
            node->process_id = parent->process_id;
        }
        if (spec.contains("id")) {
            if (!spec["id"].is_string()) return std::unexpected(fmt::format("{}.id: expected a text", where));
            node->id = spec["id"].get<std::string>();
        }
        if (spec.contains("control_type")) {
            auto type = control_type_of(spec["control_type"], where);
            if (!type) return std::unexpected(type.error());
            node->control_type = *type;
        }
        // Pairs each key with the field it fills, so the four optional texts share one check.
        for (auto [key, field] :
             {std::pair{"name", &node->name}, std::pair{"class_name", &node->class_name},
              std::pair{"automation_id", &node->automation_id}, std::pair{"labelled_by", &node->labelled_by}}) {
            auto text = optional_text(spec, key, where);
            if (!text) return std::unexpected(text.error());
            *field = std::move(*text);
        }
        if (spec.contains("rect")) {
            auto rect = rect_of(spec["rect"], where);
            if (!rect) return std::unexpected(rect.error());
            node->rect = *rect;
        }
        if (spec.contains("process_id")) {
            auto pid = process_id_of(spec["process_id"], where);
            if (!pid) return std::unexpected(pid.error());
            node->process_id = *pid;
        }
        if (spec.contains("hit_leaf")) {
            if (!spec["hit_leaf"].is_boolean())
                return std::unexpected(fmt::format("{}.hit_leaf: expected true or false", where));
            node->hit_leaf = spec["hit_leaf"].get<bool>();
        }
        if (spec.contains("fail")) {
            auto failing = failing_of(spec["fail"], where);
            if (!failing) return std::unexpected(failing.error());
            node->failing |= *failing;
        }
        // Without an id the node is not registered, so any number of elements may leave it out,
        // but no label can point to them.
        if (!node->id.empty()) {
            if (by_id.contains(node->id))
                return std::unexpected(fmt::format("{}.id: `{}` given twice", where, node->id));
            // The raw pointer stays valid when the unique_ptr is later moved into its parent's
            // list, since that moves the owner and not the Node.
            by_id.emplace(node->id, node.get());
        }
        if (node->labelled_by) label_links.emplace_back(node.get(), where);
        if (spec.contains("children")) {
            if (!spec["children"].is_array())
                return std::unexpected(fmt::format("{}.children: expected a list", where));
            std::size_t i = 0;
            for (const Json& child_spec : spec["children"]) {
                // The path is formatted with the value of i before the increment below, so the
                // message and the stored index agree.
                auto child = element(child_spec, node.get(), fmt::format("{}.children[{}]", where, i), depth + 1);
                if (!child) return std::unexpected(child.error());
                (*child)->index = i++;
                node->children.push_back(std::move(*child));
            }
        }
        return node;
    }

    // Runs after all trees are read, so a label may name an element that comes later or sits in
    // another tree. The first broken link in reading order is reported.
    std::expected<void, std::string> check_links() const {
        for (const auto& [node, where] : label_links) {
            if (!by_id.contains(*node->labelled_by))
                return std::unexpected(
                    fmt::format("{}.labelled_by: no element has the id `{}`", where, *node->labelled_by));
        }
        return {};
    }
};

// The task bar's JSON form turned into an element tree of the general form.
std::expected<Json, std::string> taskbar_tree(const Json& taskbar) {
    if (!taskbar.is_object()) return std::unexpected(std::string("taskbar: expected an object or null"));
    // Only its presence is checked here; its form is checked when Reader reads the finished tree.
    if (!taskbar.contains("rect")) return std::unexpected(std::string("taskbar: missing `rect`"));
    bool secondary = false;
    if (taskbar.contains("secondary")) {
        if (!taskbar["secondary"].is_boolean())
            return std::unexpected(std::string("taskbar.secondary: expected true or false"));
        secondary = taskbar["secondary"].get<bool>();
    }
    Json buttons = Json::array();
    if (taskbar.contains("buttons")) {
        if (!taskbar["buttons"].is_array()) return std::unexpected(std::string("taskbar.buttons: expected a list"));
        std::size_t i = 0;
        for (const Json& button : taskbar["buttons"]) {
            if (!button.is_object()) return std::unexpected(fmt::format("taskbar.buttons[{}]: expected an object", i));
            // A copy of the caller's entry in which the type and class are overwritten, whatever
            // it gave. Its other keys are passed on, so Reader checks them and an unknown one is
            // an error.
            Json element = button;
            element["control_type"] = "button";
            element["class_name"] = "Taskbar.TaskListButtonAutomationPeer";
            buttons.push_back(std::move(element));
            ++i;
        }
    }
    const Json& rect = taskbar["rect"];
    // The two inner levels give no rectangle or process id, so they inherit the bar's rectangle
    // and the shell's process. A point on the bar is thus held by both of them, and the search
    // gets down to the buttons. The extra braces around each child make "children" a list of one
    // object.
    return Json{{"control_type", "pane"},
                {"class_name", secondary ? "Shell_SecondaryTrayWnd" : "Shell_TrayWnd"},
                {"name", "Taskbar"},
                {"rect", rect},
                {"process_id", shell_process_id},
                {"children",
                 {{{"control_type", "pane"},
                   {"class_name", "MSTaskSwWClass"},
                   {"name", "Running applications"},
                   {"children",
                    {{{"control_type", "tool_bar"},
                      {"class_name", "MSTaskListWClass"},
                      {"name", "Running applications"},
                      {"children", std::move(buttons)}}}}}}}};
}

// Builds a complete new desktop from both inputs and touches no shared state, so a caller can drop
// the result on an error and keep what it had.
std::expected<std::shared_ptr<const Desktop>, std::string> build_desktop(const Json& trees, const Json& taskbar) {
    if (!trees.is_array()) return std::unexpected(std::string("trees: expected a list of elements"));
    auto desktop = std::make_shared<Desktop>();
    Reader reader;
    // Read first so that the task bar leads the list, in front of all the trees for point queries.
    if (!taskbar.is_null()) {
        auto spec = taskbar_tree(taskbar);
        if (!spec) return std::unexpected(spec.error());
        auto node = reader.element(*spec, nullptr, "taskbar", 0);
        if (!node) return std::unexpected(node.error());
        desktop->tops.push_back(std::move(*node));
    }
    std::size_t i = 0;
    for (const Json& spec : trees) {
        auto node = reader.element(spec, nullptr, fmt::format("trees[{}]", i++), 0);
        if (!node) return std::unexpected(node.error());
        desktop->tops.push_back(std::move(*node));
    }
    // Numbered only now, since a task bar shifts the trees: with one present, trees[0] gets index
    // 1.
    for (std::size_t k = 0; k < desktop->tops.size(); ++k) desktop->tops[k]->index = k;
    // Has to run before the map is moved out on the way to the Desktop, because it looks the ids
    // up in the Reader.
    if (auto links = reader.check_links(); !links) return std::unexpected(links.error());
    desktop->by_id = std::move(reader.by_id);
    return desktop;
}

}  // namespace

SimAutomation::SimAutomation() : state_(std::make_shared<State>()) {}
SimAutomation::~SimAutomation() = default;

AutomationResult<std::unique_ptr<AutomationInstance>> SimAutomation::create_instance() {
    state_->count("create_instance");
    // A queued failure is used up here, and no instance is made for that call.
    if (auto error = state_->injected(Call::create_instance, "CoCreateInstance"))
        return std::unexpected(std::move(*error));
    return std::make_unique<SimInstance>(state_);
}

std::expected<void, std::string> SimAutomation::set_trees(const support::json::Value& trees) {
    // Held from reading the stored task bar to storing the result, so a set_taskbar at the same
    // time cannot be lost. The mutex is not recursive, so build_desktop must not call the State
    // methods that lock it.
    std::lock_guard lock(state_->mutex);
    auto desktop = build_desktop(trees, state_->taskbar);
    if (!desktop) return std::unexpected(desktop.error());
    state_->desktop = std::move(*desktop);
    // Stored only after success, so a later set_taskbar rebuilds from trees known to be readable.
    state_->trees = trees;
    return {};
}

std::expected<void, std::string> SimAutomation::set_taskbar(const support::json::Value& taskbar) {
    std::lock_guard lock(state_->mutex);
    // Reads the stored trees again, so the whole desktop is new. Elements handed out before keep
    // the old version, with the old task bar.
    auto desktop = build_desktop(state_->trees, taskbar);
    if (!desktop) return std::unexpected(desktop.error());
    state_->desktop = std::move(*desktop);
    state_->taskbar = taskbar;
    return {};
}

// Adds to failures already queued and does not replace them. With a count of 2 and an empty queue,
// the next two calls fail and the third succeeds; a count of 0 or less adds nothing.
void SimAutomation::fail_next(Call call, int count, std::string message) {
    std::lock_guard lock(state_->mutex);
    for (int i = 0; i < count; ++i) state_->failures[call].push_back(message);
}

std::map<std::string, std::uint64_t> SimAutomation::call_counts() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy, so the caller can go through it without the lock while counting goes on.
    return {state_->counts.begin(), state_->counts.end()};
}

void SimAutomation::reset_call_counts() {
    std::lock_guard lock(state_->mutex);
    // Clears the counters only; queued failures stay due.
    state_->counts.clear();
}

// Matches the exact spelling and reports any other text as an error listing the accepted names.
std::expected<SimAutomation::Call, std::string> automation_call_named(std::string_view name) {
    if (name == "create_instance") return SimAutomation::Call::create_instance;
    if (name == "element_from_point") return SimAutomation::Call::element_from_point;
    if (name == "raw_view_walker") return SimAutomation::Call::raw_view_walker;
    return std::unexpected(
        std::string("`call` must be \"create_instance\", \"element_from_point\" or \"raw_view_walker\""));
}

}  // namespace quorvane::os::sim
