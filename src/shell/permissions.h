// The resolved permission list for the shell's own commands ("<service>|<command>"). Commands of
// the program (no "|") are never gated by it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace quorvane::shell {

// Where the calling page comes from: the program's own embedded pages, or anywhere else.
enum class PageOrigin { local, remote };

struct CommandGrant {
    PageOrigin origin = PageOrigin::local;  // local: granted to the program's own pages only
    std::vector<std::string> windows;       // label patterns, "*" matches any text
    std::vector<std::string> webviews;      // label patterns of web views (none here)
};

struct Scope {
    std::vector<support::json::Value> allow;
    std::vector<support::json::Value> deny;
};

struct Permissions {
    std::map<std::string, std::vector<CommandGrant>> allowed;  // by "<service>|<command>"
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::string, Scope> global_scopes;  // by service, e.g. "opener"

    // Whether `command` may run for a page of `window` from `origin`: some allowed grant matches
    // and no denied grant does.
    [[nodiscard]] bool allows(std::string_view command, std::string_view window, PageOrigin origin) const;
};

// Glob match where "*" stands for any text (also empty) and every other character for itself.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace quorvane::shell
