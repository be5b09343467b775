/*
 * Starts and joins threads, names the calling one and counts the processors open to the process. A
 * thread's callable travels on the heap: start_native_thread boxes it, and thread_main takes it
 * over, runs it and frees it. The returned Win32Thread owns only the handle, so dropping it
 * without a join leaves the thread running.
 */
#include <windows.h>

#include <process.h>

#include <fmt/format.h>

#include <bit>
#include <cstdint>
#include <memory>

#include "support/text.h"
#include "support/threads.h"

namespace quorvane::support::threads::detail {

namespace {

class Win32Thread final : public NativeThread {
  public:
    explicit Win32Thread(HANDLE thread) : thread_(thread) {}
    ~Win32Thread() override { ::CloseHandle(thread_); }  // closing the handle detaches the thread
    void join() override {
        // A repeated join returns at once; the flag is a plain bool, so calls from several threads
        // need ordering by the caller.
        if (joined_) return;
        ::WaitForSingleObject(thread_, INFINITE);
        joined_ = true;
    }

  private:
    HANDLE thread_;
    bool joined_ = false;
};

unsigned __stdcall thread_main(void* arg) {
    // Owned from here on, so the callable and its captures are destroyed on the new thread.
    std::unique_ptr<std::move_only_function<void()>> entry(static_cast<std::move_only_function<void()>*>(arg));
    (*entry)();
    return 0;
}

// SetThreadDescription exists from Windows 10 1607 on; older systems and Wine may lack it.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFn set_thread_description() {
    // Looked up once; a null result is kept too, and naming then does nothing.
    static const auto fn = [] {
        HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<SetThreadDescriptionFn>(
                            reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")))
                      : nullptr;
    }();
    return fn;
}

}  // namespace

std::expected<std::unique_ptr<NativeThread>, SpawnError> start_native_thread(std::optional<std::size_t> stack_size,
                                                                             std::move_only_function<void()> entry) {
    // The size is rounded up to the allocation granularity by the system.
    const unsigned size = stack_size ? static_cast<unsigned>(std::min<std::size_t>(*stack_size, 0x7FFFFFFF)) : 0;
    auto boxed = std::make_unique<std::move_only_function<void()>>(std::move(entry));
    // _beginthreadex (not CreateThread) sets up the C runtime's per-thread state.
    const auto handle = ::_beginthreadex(nullptr, size, &thread_main, boxed.get(),
                                         stack_size ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
    // Here boxed still owns the callable and frees it on return.
    if (handle == 0) {
        return std::unexpected(SpawnError{fmt::format("_beginthreadex failed: error {}", ::GetLastError())});
    }
    // The thread may already have run and deleted the callable, so it must not be touched here;
    // release only forgets the pointer.
    boxed.release();  // owned by the new thread now
    return std::make_unique<Win32Thread>(reinterpret_cast<HANDLE>(handle));
}

void set_native_thread_name(std::string_view name) {
    if (const auto fn = set_thread_description()) {
        const std::u16string wide = text::utf8_to_utf16(name);
        fn(::GetCurrentThread(), reinterpret_cast<PCWSTR>(wide.c_str()));
    }
}

}  // namespace quorvane::support::threads::detail

namespace quorvane::support::threads {

std::size_t usable_cores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // One set bit per usable processor: mask 0b1011 gives 3. A process with threads in several
    // processor groups can get a zero mask, hence the fallback below.
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0)
        return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace quorvane::support::threads
