// Process-wide once-set slot of the application's identity. Set by the set-up step, read without
// a lock from any thread; a second set is dropped.
#pragma once

#include <string>

namespace quorvane::config {

struct AppIdentity {
    std::string product_name;
    std::string identifier;
    // The running executable's full path, lower-cased; empty when it could not be obtained.
    std::string executable_path;
};

// Returns false (and keeps the first value) when the slot was already set.
bool set_app_identity(AppIdentity identity);
[[nodiscard]] const AppIdentity* app_identity();

}  // namespace quorvane::config
