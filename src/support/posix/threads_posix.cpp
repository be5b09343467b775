/*
 * Starts, joins and names POSIX threads and counts the cores this process may run on. The entry
 * function is moved to the heap and handed as a raw pointer to thread_main, which frees it after
 * running it. The caller gets a handle that joins or detaches the thread, while a failed start
 * comes back as a SpawnError naming the call.
 */
#include <fmt/format.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/text.h"
#include "support/threads.h"

namespace quorvane::support::threads::detail {

namespace {

// A pthread must be joined or detached, and only once, or its resources leak. joined_ keeps to
// that: a second join() does nothing, and the destructor detaches only an unjoined thread.
class PosixThread final : public NativeThread {
  public:
    explicit PosixThread(pthread_t thread) : thread_(thread) {}
    ~PosixThread() override {
        if (!joined_) pthread_detach(thread_);
    }
    void join() override {
        if (joined_) return;
        pthread_join(thread_, nullptr);
        joined_ = true;
    }

  private:
    pthread_t thread_;
    bool joined_ = false;
};

void* thread_main(void* arg) {
    std::unique_ptr<std::move_only_function<void()>> entry(static_cast<std::move_only_function<void()>*>(arg));
    (*entry)();
    return nullptr;
}

// The pthread functions return their error code instead of setting errno, so it is passed in.
std::string error_text(const char* call, int code) {
    return fmt::format("{} failed: {} (os error {})", call, std::strerror(code), code);
}

}  // namespace

std::expected<std::unique_ptr<NativeThread>, SpawnError> start_native_thread(std::optional<std::size_t> stack_size,
                                                                             std::move_only_function<void()> entry) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) {
        return std::unexpected(SpawnError{error_text("pthread_attr_init", rc)});
    }
    if (stack_size) {
        // The stack must be at least PTHREAD_STACK_MIN and a whole number of pages.
        const long page = sysconf(_SC_PAGESIZE);
        const std::size_t page_size = page > 0 ? static_cast<std::size_t>(page) : 4096;
        std::size_t size = std::max<std::size_t>(*stack_size, PTHREAD_STACK_MIN);
        // Rounds up to whole pages: 20000 bytes with 4096-byte pages become 20480.
        size = (size + page_size - 1) / page_size * page_size;
        if (int rc = pthread_attr_setstacksize(&attr, size); rc != 0) {
            pthread_attr_destroy(&attr);
            return std::unexpected(SpawnError{error_text("pthread_attr_setstacksize", rc)});
        }
    }
    auto boxed = std::make_unique<std::move_only_function<void()>>(std::move(entry));
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &thread_main, boxed.get());
    pthread_attr_destroy(&attr);
    // Here boxed still owns the entry and frees it, since no thread took it over.
    if (rc != 0) return std::unexpected(SpawnError{error_text("pthread_create", rc)});
    boxed.release();  // owned by the new thread now
    return std::make_unique<PosixThread>(thread);
}

void set_native_thread_name(std::string_view name) {
    // Linux keeps at most 15 bytes; cut at a UTF-8 boundary.
    std::string shortened(name.substr(0, 15));
    // With fourteen ASCII letters and then a two-byte character, the cut at 15 leaves half of it;
    // this drops back to 14.
    shortened.resize(text::valid_utf8_prefix(shortened));
    pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace quorvane::support::threads::detail

namespace quorvane::support::threads {

std::size_t usable_cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // The affinity mask may allow fewer CPUs than are online, so it is asked first.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}

}  // namespace quorvane::support::threads
