#pragma once

// The simulated desktop's accessibility tree: top-level element trees in z-order (topmost first),
// a task bar above them, and a desktop root that holds them all, as UI Automation's raw view
// shows them. Tests script it from JSON (docs/page-protocol.md, "sim|automation_*"):
//
//   {"id": "save", "control_type": "button" | 50000, "name": "Save" | null,
//    "class_name": "...", "automation_id": "...", "rect": {"x", "y", "w", "h"},
//    "process_id": 1234 | "own", "labelled_by": "<id>", "hit_leaf": true,
//    "fail": ["name", "control_type", "automation_id", "class_name", "rect", "process_id",
//             "labelled_by", "parent", "first_child", "next_sibling"],
//    "children": [...]}
//
// Every key is optional. An absent name, class name or automation id reads as none; an absent
// rectangle is the parent's; an absent process id is the parent's (a tree's root: a program's
// process, `other_process_id`); "own" is the program's own process. `fail` makes those reads
// or walker calls on the element fail. The element at a point is the deepest one that holds it,
// the first child in order winning, but the search does not go below an element marked
// `hit_leaf` (as UI Automation often stops at a control that draws its own content).

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/automation.h"
#include "os/sim/sim_commands.h"
#include "os/sim/sim_desktop.h"
#include "support/json.h"

namespace quorvane::os::sim {

// The program's own process on the simulated desktop, another program's (the simulated windows'
// default) and the task bar's (explorer's).
inline constexpr std::uint32_t own_process_id = SimDesktop::program_process_id;
inline constexpr std::uint32_t other_process_id = 1000;
inline constexpr std::uint32_t shell_process_id = 900;

class SimAutomation final : public Automation {
  public:
    SimAutomation();
    ~SimAutomation() override;

    AutomationResult<std::unique_ptr<AutomationInstance>> create_instance() override;

    // Replaces the top-level trees (topmost first); an error names the faulty element and key.
    std::expected<void, std::string> set_trees(const support::json::Value& trees);
    // The task bar: {"rect": {...}, "secondary": false, "buttons": [{"name", "automation_id",
    // "rect", "process_id"?}]}, built as Windows builds it (a "Shell_TrayWnd" pane, or
    // "Shell_SecondaryTrayWnd", holding the task list tool bar with one button per entry). Null
    // removes it.
    std::expected<void, std::string> set_taskbar(const support::json::Value& taskbar);

    enum class Call { create_instance, element_from_point, raw_view_walker };
    // The next `count` such calls fail with `message`.
    void fail_next(Call call, int count, std::string message);

    // How often each call was made since the last reset ("first_child", "name", ...).
    [[nodiscard]] std::map<std::string, std::uint64_t> call_counts() const;
    void reset_call_counts();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// "sim|automation_trees" {trees}, "sim|automation_taskbar" {taskbar}, "sim|automation_fail_next"
// {call, count?, message?} and "sim|automation_calls" {reset?} (docs/page-protocol.md).
[[nodiscard]] std::vector<Command> automation_commands(std::shared_ptr<SimAutomation> automation);

// "create_instance", "element_from_point" or "raw_view_walker".
[[nodiscard]] std::expected<SimAutomation::Call, std::string> automation_call_named(std::string_view name);

}  // namespace quorvane::os::sim
