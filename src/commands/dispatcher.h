#pragma once

// The program's side of the shell's command bridge: finds a command by its exact name, reads its
// arguments and runs its body, at once or as a task on the asynchronous runtime.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "commands/command_binding.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace quorvane::commands {

// An exact, case-sensitive lookup of whole names: one test of the name's length, then at most
// `max_group` comparisons with the names of that length. Built at compile time; a table with a
// repeated name, a name longer than `max_name_length` or a length shared by more than `max_group`
// names does not compile.
template <std::size_t N>
class CommandTable {
  public:
    static constexpr std::size_t max_name_length = 32;
    static constexpr std::size_t max_group = 5;

    consteval explicit CommandTable(const std::array<Command, N>& commands) : commands_(commands) {
        for (std::size_t i = 0; i < N; ++i) {
            const std::string_view name = commands_[i].name;
            if (name.empty() || name.size() > max_name_length) throw "command name empty or too long";
            for (std::size_t j = 0; j < i; ++j) {
                if (commands_[j].name == name) throw "command name given twice";
            }
            std::size_t& count = group_sizes_[name.size()];
            if (count == max_group) throw "too many command names of one length";
            groups_[name.size()][count++] = static_cast<std::uint8_t>(i);
        }
    }

    [[nodiscard]] constexpr const Command* find(std::string_view name) const {
        if (name.size() > max_name_length) return nullptr;
        const auto& group = groups_[name.size()];
        for (std::size_t k = 0; k < group_sizes_[name.size()]; ++k) {
            const Command& command = commands_[group[k]];
            if (command.name == name) return &command;
        }
        return nullptr;
    }

    [[nodiscard]] constexpr std::span<const Command> commands() const { return commands_; }

  private:
    static_assert(N <= 255, "indexes are stored in one byte");
    std::array<Command, N> commands_;
    std::array<std::array<std::uint8_t, max_group>, max_name_length + 1> groups_{};
    std::array<std::size_t, max_name_length + 1> group_sizes_{};
};

// Runs the call with `command`: at once, or by moving the call into a new task. False, with the
// call left untouched, when there is no command.
bool run_command(const Command* command, const shell::AppHandle& app, shell::InvokeRequest& request);

// Runs one call with the command `table` finds for its name. True when the name is known: the call
// then belongs to the command, which answers it at once or from its task. False for an unknown
// name: the call is left unanswered so that the shell answers with its not-found error.
template <std::size_t N>
bool dispatch_with(const CommandTable<N>& table, const shell::AppHandle& app, shell::InvokeRequest& request) {
    return run_command(table.find(request.command), app, request);
}

// The program's commands.
bool dispatch_command(const shell::AppHandle& app, shell::InvokeRequest& request);

// The command handler given to the shell.
bool invoke_handler_shim(const shell::AppHandle& app, shell::InvokeRequest& request);

}  // namespace quorvane::commands
