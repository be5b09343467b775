/*
 * Reports panics through a replaceable process-wide hook, or to stderr when none is set, and then
 * unwinds by throwing PanicUnwind. The hook sits behind a mutex, while a per-thread flag detects a
 * panic raised during reporting. Exceptions caught elsewhere can be turned into the same kind of
 * report.
 */
#include "support/panic.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "support/process_slots.h"
#include "support/thread_identity.h"

namespace quorvane::support {

namespace {

// Never destroyed, so that a panic during static destruction still finds a hook.
struct HookSlot {
    std::mutex mutex;
    // Null selects default_report. Shared ownership keeps a hook alive while a thread runs it,
    // even if another thread replaces it meanwhile.
    std::shared_ptr<const PanicHook> hook;
};

HookSlot& hook_slot() {
    static constinit ProcessSlot<HookSlot> slot;
    return slot.get();
}

// Per thread, so panics on two threads at once are both reported, and only a nested one aborts.
thread_local bool in_hook = false;

void default_report(const PanicInfo& info) {
    const std::string name = threads::current_thread_name().value_or("<unnamed>");
    std::string text = fmt::format("thread '{}' panicked at {}:{}:{}:", name, info.location.file_name(),
                                   info.location.line(), info.location.column());
    if (info.message) {
        text += '\n';
        text += *info.message;
    }
    text += '\n';
    // Written in one call, so that the report is not split over several writes.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
    // An empty hook is stored as null, which restores the default report.
    auto next = hook ? std::make_shared<const PanicHook>(std::move(hook)) : nullptr;
    std::shared_ptr<const PanicHook> previous;
    {
        auto& slot = hook_slot();
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.hook, std::move(next));
    }
    // Returns a copy, because a report on another thread may still be using the shared hook.
    return previous ? *previous : PanicHook();
}

void report_panic(const PanicInfo& info) {
    if (in_hook) {
        // A panic while reporting one cannot be reported; nothing sensible is left to do.
        static constexpr char text[] = "thread panicked while processing a panic; aborting\n";
        std::fwrite(text, 1, sizeof text - 1, stderr);
        std::abort();
    }
    std::shared_ptr<const PanicHook> hook;
    {
        auto& slot = hook_slot();
        std::lock_guard lock(slot.mutex);
        // Only the pointer is copied under the lock. The hook runs after its release, so it may
        // call set_panic_hook without deadlocking.
        hook = slot.hook;
    }
    in_hook = true;
    try {
        if (hook) {
            (*hook)(info);
        } else {
            default_report(info);
        }
    } catch (...) {
        // The hook must not throw; treat it like a panic inside the hook.
        static constexpr char text[] = "panic hook threw an exception; aborting\n";
        std::fwrite(text, 1, sizeof text - 1, stderr);
        std::abort();
    }
    in_hook = false;
}

void panic(std::string_view message, std::source_location location) {
    report_panic(PanicInfo{message, location});
    throw PanicUnwind(std::string(message), location);
}

void panic_without_message(std::source_location location) {
    report_panic(PanicInfo{std::nullopt, location});
    throw PanicUnwind(std::nullopt, location);
}

namespace detail {

// Must be called while an exception is being handled: the bare `throw` rethrows it to find its
// type, and with none active it would end in std::terminate.
Panicked report_escaped_exception(std::source_location location) {
    std::optional<std::string> message;
    try {
        throw;
    } catch (const std::exception& e) {
        message = fmt::format("uncaught exception: {}", e.what());
    } catch (...) {
        // Not a std::exception: a payload that is not text.
    }
    // PanicInfo only views `message`, so the string is moved into the result after the report has
    // returned.
    report_panic(PanicInfo{message ? std::optional<std::string_view>(*message) : std::nullopt, location});
    return Panicked{std::move(message)};
}

}  // namespace detail

}  // namespace quorvane::support
