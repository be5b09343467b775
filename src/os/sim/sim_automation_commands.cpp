// The "sim|automation_*" commands: script the simulated accessibility tree from a test.

#include "os/sim/sim_automation.h"

namespace quorvane::os::sim {

// Wraps the automation's scripting methods as commands that take JSON arguments and reply with
// JSON or an error text. Each handler captures the shared pointer by value, so the automation
// lives as long as the commands do.
std::vector<Command> automation_commands(std::shared_ptr<SimAutomation> automation) {
    using Json = support::json::Value;
    using Reply = std::expected<Json, std::string>;
    std::vector<Command> commands;
    commands.push_back({"automation_trees", [automation](const Json& args) -> Reply {
                            if (!args.is_object() || !args.contains("trees"))
                                return std::unexpected(std::string("missing list argument `trees`"));
                            // The form of the trees is checked by set_trees, whose message goes
                            // back unchanged; a failed command leaves the earlier trees in place.
                            if (auto set = automation->set_trees(args["trees"]); !set)
                                return std::unexpected(set.error());
                            return Json(nullptr);
                        }});
    commands.push_back({"automation_taskbar", [automation](const Json& args) -> Reply {
                            // The key must be present even to remove the task bar: null is a valid
                            // value with that meaning, so a forgotten argument is reported and not
                            // taken as a removal.
                            if (!args.is_object() || !args.contains("taskbar"))
                                return std::unexpected(std::string("missing argument `taskbar` (an object or null)"));
                            if (auto set = automation->set_taskbar(args["taskbar"]); !set)
                                return std::unexpected(set.error());
                            return Json(nullptr);
                        }});
    commands.push_back({"automation_fail_next", [automation](const Json& args) -> Reply {
                            if (!args.is_object() || !args.contains("call") || !args["call"].is_string())
                                return std::unexpected(std::string("missing text argument `call`"));
                            auto call = automation_call_named(args["call"].get<std::string>());
                            if (!call) return std::unexpected(call.error());
                            // Without a count, one call is made to fail.
                            int count = 1;
                            if (args.contains("count")) {
                                // The upper limit bounds the queue of messages, one per failure,
                                // and lets the value fit an int. A count of 0 is accepted and
                                // queues nothing.
                                if (!args["count"].is_number_unsigned() || args["count"].get<std::uint64_t>() > 1000)
                                    return std::unexpected(
                                        std::string("`count` must be a whole number from 0 to 1000"));
                                count = static_cast<int>(args["count"].get<std::uint64_t>());
                            }
                            std::string message = "the accessibility service is unavailable";
                            if (args.contains("message")) {
                                if (!args["message"].is_string())
                                    return std::unexpected(std::string("`message` must be a text"));
                                message = args["message"].get<std::string>();
                            }
                            // Reached only after all arguments have passed, so a faulty command
                            // queues no failures.
                            automation->fail_next(*call, count, std::move(message));
                            return Json(nullptr);
                        }});
    commands.push_back({"automation_calls", [automation](const Json& args) -> Reply {
                            // Calls never made since the last reset have no key in the reply,
                            // rather than a zero.
                            Json counts = Json::object();
                            for (const auto& [name, count] : automation->call_counts()) counts[name] = count;
                            // Comes after the counts are copied, so the reply still shows the
                            // values from before the reset. Arguments that are not an object just
                            // read the counts.
                            if (args.is_object() && args.value("reset", false)) automation->reset_call_counts();
                            return counts;
                        }});
    return commands;
}

}  // namespace quorvane::os::sim
