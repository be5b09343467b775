/*
 * Turns a click point into a sentence naming what was hit. describe_click_at takes the calling
 * thread's automation instance, asks it for the element at the point and settles whether that
 * element is the program's own. It then tries names in a fixed order: an interactive element's
 * own, the best descendant's, a non-interactive element's own, the nearest ancestor's. Candidates
 * pass through read_element_properties, which refuses containers and unusable texts. A failed read
 * counts as a missing value, so callers see no error, and only the automation instance outlives a
 * call.
 */
#include "platform/element_naming.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "os/window_list.h"
#include "support/log.h"
#include "support/text.h"

namespace quorvane::platform {

namespace {

namespace text = support::text;

constexpr std::int32_t first_type = os::control_type::button;
constexpr std::int32_t last_type = os::control_type::app_bar;
// Container bits start at List because a 32-bit mask over Button's number could not reach the
// highest container types; counted from List, Separator is bit 30.
constexpr std::int32_t first_container_bit = os::control_type::list;

// One thread's instance and the facility it came from (tests run several desktops in turn).
struct ThreadInstance {
    // Weak, so a thread's cached instance does not keep the facility alive. Once the facility is
    // gone, lock() gives null and the cached instance no longer matches.
    std::weak_ptr<os::Automation> owner;
    std::unique_ptr<os::AutomationInstance> instance;
};
thread_local ThreadInstance thread_instance;

os::AutomationInstance* instance_for(const std::shared_ptr<os::Automation>& automation) {
    if (thread_instance.instance && thread_instance.owner.lock() == automation) return thread_instance.instance.get();
    // Drops the old instance before making a new one, so a failed creation cannot leave an
    // instance of another facility in the slot.
    thread_instance = {};
    auto created = automation->create_instance();
    if (!created || !*created) return nullptr;  // the slot stays empty; the next click tries again
    thread_instance = {automation, std::move(*created)};
    return thread_instance.instance.get();
}

// The point in whole pixels, cut toward zero (and held within range).
std::int32_t whole_pixel(double v) {
    // NaN and out-of-range values are handled before the cast, since converting them to an integer
    // is undefined. In range, 12.9 gives 12 and -3.7 gives -3.
    if (std::isnan(v)) return 0;
    const double cut = std::trunc(v);
    if (cut <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (cut >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(cut);
}

// A failed read and a number outside the known range both give none, so callers need not tell them
// apart.
std::optional<std::int32_t> readable_type(const os::AutomationElement& element) {
    const auto type = element.control_type();
    if (!type || !is_known_control_type(*type)) return std::nullopt;
    return *type;
}

// The element's own text when it is readable, present and usable, trimmed.
std::optional<std::string> usable(const os::AutomationResult<std::optional<std::string>>& name) {
    // Three separate cases end here: the read failed, the element has no name, or the name is of
    // no use in a description.
    if (!name || !*name || !is_usable_name(**name)) return std::nullopt;
    return std::string(text::trim(**name));
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // The four-iterator form also compares lengths, so a mere prefix is not equal. Only A to Z are
    // folded; other bytes must match exactly.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string debug_text(const std::optional<std::string>& value) {
    return value ? fmt::format("Some({:?})", *value) : std::string("None");
}

}  // namespace

bool is_known_control_type(std::int32_t type) { return type >= first_type && type <= last_type; }

bool is_interactive_type(std::int32_t type) {
    // The range test must come before the shift, because shifting by a negative count or by 32 or
    // more is undefined. CheckBox is 2 above Button and bit 2 of the mask is set, so it is
    // interactive; the type 1 above Button has a clear bit and is not.
    const std::int32_t bit = type - first_type;
    return bit >= 0 && bit <= 31 && ((interactive_types_mask >> bit) & 1u) != 0;
}

bool is_container_type(std::int32_t type) {
    // ListItem lies one below List, giving bit -1, and is rejected before the shift. List itself
    // is bit 0, which is set.
    const std::int32_t bit = type - first_container_bit;
    return bit >= 0 && bit <= 30 && ((container_types_mask >> bit) & 1u) != 0;
}

bool is_usable_name(std::string_view name) {
    const std::string_view trimmed = text::trim(name);
    if (trimmed.empty()) return false;
    if (ascii_iequals(trimmed, "popuphost")) return false;
    for (const char32_t c : text::to_scalars(trimmed)) {
        // One ordinary character is enough. An icon glyph followed by "Save" passes at the S, and
        // the returned name still carries the glyph; the glyph alone fails.
        if (!text::is_white_space(c) && !(c >= 0xE000 && c <= 0xF8FF)) return true;
    }
    return false;
}

std::optional<std::string> read_element_properties(const os::AutomationElement& element) {
    const auto type = readable_type(element);
    if (!type) return std::nullopt;
    std::optional<std::string> candidate = usable(element.name());
    if (!candidate) {
        // Only the label's name is read: its type is not checked and its own label is not
        // followed.
        auto label = element.labelled_by();
        if (!label || !*label) return std::nullopt;
        candidate = usable((*label)->name());
    }
    // A container yields none even when it or its label has a good name, so the callers go on to
    // look below or above it.
    if (is_container_type(*type)) return std::nullopt;
    return candidate;
}

std::optional<SearchCandidate> find_named_element(os::TreeWalker& walker, const os::AutomationElement& parent,
                                                  std::int32_t px, std::int32_t py, std::size_t depth,
                                                  std::size_t& budget) {
    // Depth 0 looks at the children of the starting element. The budget is passed by reference, so
    // one crowded branch uses up what its later siblings could have had.
    if (depth > child_search_max_depth || budget == 0) return std::nullopt;
    std::optional<SearchCandidate> best;
    const auto consider = [&best](SearchCandidate candidate) {
        // Strict comparison keeps the earlier of two equals. After a text of area 400, a button of
        // area 900 wins because it is interactive; a second button of area 900 then changes
        // nothing.
        if (!best || (candidate.interactive && !best->interactive) ||
            (candidate.interactive == best->interactive && candidate.area < best->area)) {
            best = std::move(candidate);
        }
    };
    auto child = walker.first_child(parent);
    while (child && *child) {
        // Tested on every round because the recursion below may have spent the rest. The best
        // candidate found so far is still returned.
        if (budget == 0) break;
        --budget;
        const os::AutomationElement& element = **child;
        const auto rect = element.bounding_rectangle();
        // Right and bottom edges are outside, so adjoining elements do not both claim a point. An
        // element that misses the point, or whose rectangle cannot be read, is skipped with its
        // whole subtree.
        if (rect && rect->left <= px && px < rect->right && rect->top <= py && py < rect->bottom) {
            if (auto name = read_element_properties(element)) {
                // Widened to 64 bits before subtracting: 70000 by 40000 is 2,800,000,000, more
                // than a 32-bit integer holds.
                const std::int64_t area = std::max<std::int64_t>(
                    0, (std::int64_t{rect->bottom} - rect->top) * (std::int64_t{rect->right} - rect->left));
                // The type is read again here; if this read fails, the candidate still counts, but
                // as not interactive.
                const auto type = readable_type(element);
                consider(SearchCandidate{std::move(*name), area, type && is_interactive_type(*type)});
            }
            // Descendants are searched whether or not this element gave a name, so a button inside
            // a named text or an unnamed container can still win.
            if (auto deeper = find_named_element(walker, element, px, py, depth + 1, budget))
                consider(std::move(*deeper));
        }
        child = walker.next_sibling(element);
    }
    return best;
}

std::string build_click_description(std::string_view name) {
    std::string folded = text::collapse_white_space(name);
    // Counted in Unicode scalars, not bytes. A name of 120 stays whole; one of 130 becomes 119
    // plus the ellipsis, or fewer when the cut leaves white space at the end.
    if (text::count_scalars(folded) > max_name_chars) {
        folded = fmt::format("{}…", text::trim_end(text::truncate_scalars(folded, max_name_chars - 1)));
    }
    return fmt::format("Click on \"{}\"", folded);
}

ClickDescription describe_click_element(bool own, std::string_view name) {
    return ClickDescription{build_click_description(name), own};
}

bool is_own_taskbar_button(const os::AutomationElement& element, os::TreeWalker& walker, const OwnProgram* identity) {
    std::optional<std::string> button_name;
    std::optional<std::string> button_id;
    // Owns the element that `current` points to after the first step up. The parent is fetched
    // before this is overwritten, so `current` is still alive during the call.
    os::Element ancestor;  // the element in hand once the walk has left `element`
    const os::AutomationElement* current = &element;
    bool on_taskbar = false;
    for (int i = 0; i <= taskbar_walk_ancestors; ++i) {
        if (i > 0) {
            auto parent = walker.parent(*current);
            // The top of the tree, or a failed read, before any task bar was met: the click is not
            // on one.
            if (!parent || !*parent) return false;
            ancestor = std::move(*parent);
            current = ancestor.get();
        }
        // Looks for a button from the clicked element upward, as the hit may be an icon or text
        // inside it. Name and id come from the same button, and the first button with a name ends
        // this part.
        if (!button_name) {
            const auto type = current->control_type();
            if (type && *type == os::control_type::button) {
                const auto name = current->name();
                const auto id = current->automation_id();
                button_name = name ? *name : std::nullopt;
                button_id = id ? *id : std::nullopt;
            }
        }
        const auto class_name = current->class_name();
        // Window classes of the main task bar and of those on further monitors. Reaching one is
        // required, since a button in another program's window may carry the same name.
        if (class_name && *class_name &&
            (**class_name == "Shell_TrayWnd" || **class_name == "Shell_SecondaryTrayWnd")) {
            on_taskbar = true;
            break;
        }
    }
    if (!on_taskbar) return false;

    const OwnProgram own = identity ? *identity : OwnProgram{};
    constexpr std::string_view prefix = "Appid: ";
    bool appid_match = false;
    // The text after the prefix is either an executable path, compared without regard to case, or
    // an identifier, compared exactly. The empty tests keep an unset field from matching an empty
    // rest.
    if (button_id && std::string_view(*button_id).starts_with(prefix)) {
        const std::string_view rest = std::string_view(*button_id).substr(prefix.size());
        appid_match = (!own.executable_path.empty() && text::to_lower(rest) == text::to_lower(own.executable_path)) ||
                      (!own.identifier.empty() && rest == own.identifier);
    }
    // For a product named "Foo", "Foo" and "Foo - 1 running window" match while "Foobar" does not,
    // thanks to the separator.
    const bool name_match = !own.product_name.empty() && button_name &&
                            (*button_name == own.product_name ||
                             std::string_view(*button_name).starts_with(fmt::format("{} - ", own.product_name)));
    const bool result = appid_match || name_match;
    support::log::debug(log_target, "taskbar click: name={} appid={} -> own={} (appid_match={}, name_match={})",
                        debug_text(button_name), debug_text(button_id), result, appid_match, name_match);
    return result;
}

std::optional<ClickDescription> describe_click_at(const os::Facilities& os, const OwnProgram* identity, double x,
                                                  double y) {
    const std::shared_ptr<os::Automation>& automation = os.automation;
    if (!automation) return std::nullopt;
    os::AutomationInstance* instance = instance_for(automation);
    if (!instance) return std::nullopt;
    const std::int32_t px = whole_pixel(x);
    const std::int32_t py = whole_pixel(y);
    auto found = instance->element_from_point(px, py);
    if (!found || !*found) return std::nullopt;
    const os::AutomationElement& element = **found;
    // The raw view holds the tree unfiltered, so the walks also meet elements that the control and
    // content views leave out.
    auto walker_result = instance->raw_view_walker();
    if (!walker_result || !*walker_result) return std::nullopt;
    os::TreeWalker& walker = **walker_result;

    const auto pid = element.process_id();
    // An element of the program's own process settles the question, and the walk up to the task
    // bar is then skipped.
    const bool own_process = pid && os.window_list && *pid == os.window_list->current_process_id();
    const bool own = own_process || is_own_taskbar_button(element, walker, identity);

    const auto n0 = read_element_properties(element);
    const auto type = readable_type(element);
    // A named control is the best answer at once, so the costly search below it is avoided.
    if (type && is_interactive_type(*type) && n0) return describe_click_element(own, *n0);

    std::size_t budget = child_search_budget;
    // Any named descendant under the point is preferred to the clicked element's own name, because
    // a hit on a broad element says less than what lies inside it.
    if (auto candidate = find_named_element(walker, element, px, py, 0, budget))
        return describe_click_element(own, candidate->name);
    if (n0) return describe_click_element(own, *n0);

    os::Element ancestor;
    const os::AutomationElement* current = &element;
    // Reached only when neither the element nor anything searched below it gave a name. Round 0
    // reads the clicked element again, then up to six ancestors follow; the nearest name wins.
    for (int i = 0; i <= parent_walk_ancestors; ++i) {
        if (i > 0) {
            auto parent = walker.parent(*current);
            if (!parent || !*parent) break;
            ancestor = std::move(*parent);
            current = ancestor.get();
        }
        if (auto name = read_element_properties(*current)) return describe_click_element(own, *name);
    }
    return std::nullopt;
}

}  // namespace quorvane::platform
