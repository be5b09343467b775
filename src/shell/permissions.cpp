/*
 * Decides whether a command may run for a given window and page origin. allows() looks the command
 * up in the allowed map and then in the denied map, and each grant found there is tested on origin
 * first and then on its window patterns through glob_match().
 */
#include "shell/permissions.h"

#include <algorithm>

namespace quorvane::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point: the last "*" seen.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            // Let the last star swallow one more character and retry. With "a*bc" on "abbc", the
            // first try fails at index 2, so resume moves from 1 to 2 and "bc" then matches to the
            // end.
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

namespace {

bool grant_matches(const CommandGrant& grant, std::string_view window, PageOrigin origin) {
    // A remote grant covers local pages too; only a local grant is limited by origin.
    if (grant.origin == PageOrigin::local && origin != PageOrigin::local) return false;
    return std::any_of(grant.windows.begin(), grant.windows.end(),
                       [&](const std::string& pattern) { return glob_match(pattern, window); });
}

bool any_grant(const std::map<std::string, std::vector<CommandGrant>>& list, std::string_view command,
               std::string_view window, PageOrigin origin) {
    const auto it = list.find(std::string(command));
    // A command without an entry matches nothing, so it is neither allowed nor denied.
    if (it == list.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const CommandGrant& grant) { return grant_matches(grant, window, origin); });
}

}  // namespace

bool Permissions::allows(std::string_view command, std::string_view window, PageOrigin origin) const {
    return any_grant(allowed, command, window, origin) && !any_grant(denied, command, window, origin);
}

}  // namespace quorvane::shell
