#include "kit/wait.h"

#include <thread>

namespace quorvane::test {

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout,
                std::chrono::milliseconds pause) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (check()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Nothing tells when to look again: the pause keeps the checks from taking a core.
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace quorvane::test
