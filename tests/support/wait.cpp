#include "support/wait.h"

#include <thread>

namespace quorvane::test {

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (check()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Nothing tells when to look again: a short pause keeps the check from taking a core.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace quorvane::test
