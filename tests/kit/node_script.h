// Runs a JavaScript program in Node, for tests of scripts the program gives to its pages.
#pragma once

#include <optional>
#include <string>

#include "support/json.h"

namespace quorvane::test {

// Runs `program` (a CommonJS script) and answers the last line it printed, as JSON; none when
// there is no `node` on PATH. A last line that is not JSON fails the calling test.
[[nodiscard]] std::optional<support::json::Value> run_node(const std::string& program);

}  // namespace quorvane::test
