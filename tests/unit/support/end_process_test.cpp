#include "support/end_process.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "kit/temp_dir.h"

namespace quorvane::support {
namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(EndProcess, EndsWithTheCodeAndWhatWasWrittenIsInTheFile) {
    test::TempDir dir;
    const auto path = dir.path() / "written.txt";
    EXPECT_EXIT(
        {
            // Buffered: only a flush puts it into the file.
            std::FILE* file = std::fopen(path.c_str(), "w");
            if (file == nullptr) std::abort();
            std::fputs("the last line", file);
            end_process(7);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(read_text(path), "the last line");
}

// Blocks whose only pointers are gone, in a frame of its own and many of them, so that no stale
// register or stack slot keeps them all reachable for the leak check's conservative scan.
[[gnu::noinline]] void lose_memory() {
    for (int i = 0; i < 32; ++i) {
        [[maybe_unused]] char* volatile lost = new char[64];
        lost = nullptr;
    }
}

// Writes over the stack below the caller, where the lost blocks' addresses were.
[[gnu::noinline]] void clear_stack() {
    volatile char scratch[16384];
    for (auto& byte : scratch) byte = 0;
}

// The program ends through end_process, not through exit: without its own check, a leak of the
// program would never be reported.
TEST(EndProcess, ALeakIsReportedWhereTheBuildChecksForLeaks) {
    const auto turned_off = [](const char* variable) {
        const char* options = std::getenv(variable);
        return options != nullptr && std::string(options).find("detect_leaks=0") != std::string::npos;
    };
    if (!end_process_checks_leaks() || turned_off("ASAN_OPTIONS") || turned_off("LSAN_OPTIONS"))
        GTEST_SKIP() << "this build or run checks no leaks";
    EXPECT_EXIT(
        {
            lose_memory();
            clear_stack();
            end_process(0);
        },
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
        "LeakSanitizer: detected memory leaks");
}

}  // namespace
}  // namespace quorvane::support
