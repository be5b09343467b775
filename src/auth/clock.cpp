#include "auth/clock.h"

#include <memory>
#include <mutex>

namespace quorvane::auth {

namespace {

std::mutex g_mutex;
std::shared_ptr<const std::function<Instant()>> g_source;

}  // namespace

Instant now() {
    std::shared_ptr<const std::function<Instant()>> source;
    {
        std::lock_guard lock(g_mutex);
        source = g_source;
    }
    return source ? (*source)() : std::chrono::steady_clock::now();
}

void set_clock_source(std::function<Instant()> source) {
    std::lock_guard lock(g_mutex);
    g_source = source ? std::make_shared<const std::function<Instant()>>(std::move(source)) : nullptr;
}

}  // namespace quorvane::auth
