// Frames from RtlCaptureStackBackTrace, named by DbgHelp where it has symbols (a PDB) and by module
// and offset otherwise (a mingw-w64 build carries DWARF, which DbgHelp does not read).
#include <windows.h>

#include <dbghelp.h>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <mutex>

#include "support/backtrace.h"
#include "support/text.h"

namespace quorvane::support {

namespace {

// DbgHelp is single-threaded: every call goes through this lock.
std::mutex& dbghelp_lock() {
    // A function-local static is built on first use, so a backtrace taken during static
    // initialization still finds a constructed mutex.
    static std::mutex lock;
    return lock;
}

// The file name of the module holding `address` and the address's offset in it.
std::string module_and_offset(std::uintptr_t address) {
    HMODULE module = nullptr;
    // The flags look the module up by an address inside it and leave its reference count alone, so
    // no FreeLibrary is owed.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(address), &module)) {
        return fmt::format("0x{:x}", address);
    }
    std::array<wchar_t, MAX_PATH> path{};
    const DWORD size = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    // GetModuleFileNameW returns 0 on failure and the full buffer size when it cut the path short;
    // both give an empty name, which prints as "?".
    std::wstring_view name(path.data(), size < path.size() ? size : 0);
    if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
    const std::string module_name =
        text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size()));
    // A module handle is its load address, so the difference does not depend on where the module
    // was loaded: 0x140001234 in a module at 0x140000000 gives +0x1234.
    return fmt::format("{}+0x{:x}", module_name.empty() ? "?" : module_name,
                       address - reinterpret_cast<std::uintptr_t>(module));
}

}  // namespace

std::string capture_backtrace() {
    std::array<void*, 62> frames{};
    // Skips no frames, so the trace starts at the innermost one; frames beyond the 62nd are left
    // out. This needs no DbgHelp and therefore runs before the lock is taken.
    const USHORT count = ::RtlCaptureStackBackTrace(0, static_cast<DWORD>(frames.size()), frames.data(), nullptr);

    std::lock_guard lock(dbghelp_lock());
    const HANDLE process = ::GetCurrentProcess();
    // Initialized once, under the lock. A failure is remembered too, and later traces then show
    // only modules and offsets.
    static const bool symbols = [process] {
        ::SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
        return ::SymInitializeW(process, nullptr, TRUE) != FALSE;
    }();

    std::string out;
    for (USHORT index = 0; index < count; ++index) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[index]);
        std::string name;
        std::string source;
        if (symbols) {
            // SYMBOL_INFO ends in a one-character name array that DbgHelp writes past, hence the
            // extra MAX_SYM_NAME bytes; SizeOfStruct must still give the size of the bare
            // structure.
            alignas(SYMBOL_INFO) std::array<char, sizeof(SYMBOL_INFO) + MAX_SYM_NAME> storage{};
            auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage.data());
            symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
            symbol->MaxNameLen = MAX_SYM_NAME;
            DWORD64 displacement = 0;
            if (::SymFromAddr(process, address, &displacement, symbol)) name.assign(symbol->Name, symbol->NameLen);
            // The source line is a separate lookup: a frame may have a symbol but no line, and
            // then just its "at" row is missing.
            IMAGEHLP_LINE64 line{};
            line.SizeOfStruct = sizeof(line);
            DWORD line_displacement = 0;
            if (::SymGetLineFromAddr64(process, address, &line_displacement, &line) && line.FileName != nullptr)
                source = fmt::format("{}:{}", line.FileName, line.LineNumber);
        }
        const std::string where = module_and_offset(address);
        out += name.empty() ? fmt::format("{:>4}: {}\n", index, where)
                            : fmt::format("{:>4}: {} ({})\n", index, name, where);
        if (!source.empty()) out += fmt::format("             at {}\n", source);
    }
    // Drops the last newline; the test is needed because pop_back on an empty string is undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace quorvane::support
