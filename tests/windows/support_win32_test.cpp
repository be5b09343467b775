// The Windows halves of support/: BCrypt hashes and random bytes, named threads, code pages, durable
// file writes, the private temporary folder, the executable path and backtraces.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kit/temp_dir.h"
#include "support/backtrace.h"
#include "support/durable_file.h"
#include "support/executable_path.h"
#include "support/hex.h"
#include "support/http.h"
#include "support/private_folder.h"
#include "support/random.h"
#include "support/sha256.h"
#include "support/text.h"
#include "support/threads.h"

namespace quorvane::support {
namespace {

struct DigestCase {
    std::string input;
    std::string hex;
};

TEST(Sha256, KnownVectors) {
    // The 56-byte message is there for its padding: 56 bytes, the 0x80 marker and the 8-byte
    // length make 65, so the padding spills into a second 64-byte block. The million bytes fill
    // exactly 15,625 blocks, which leaves the padding a block of its own.
    const DigestCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // A failure prints the input's length, since one of the inputs is a million characters
        // long.
        EXPECT_EQ(hex::encode_lower(sha256(c.input)), c.hex) << c.input.size() << " bytes";
    }
}

TEST(Random, FillsEveryByteAndDiffersBetweenCalls) {
    std::array<std::uint8_t, 64> a{};
    std::array<std::uint8_t, 64> b{};
    ASSERT_TRUE(fill_random(a).has_value());
    ASSERT_TRUE(fill_random(b).has_value());
    // Both arrays start zeroed, so a source that reports success without writing anything leaves
    // them equal and fails here.
    EXPECT_NE(a, b);
    // 64 zero bytes from a working source has a chance of 2^-512.
    EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](std::uint8_t byte) { return byte != 0; }));
    // An empty span asks for nothing and has to count as success, not as a bad argument.
    EXPECT_TRUE(fill_random(std::span<std::uint8_t>()).has_value());
}

TEST(Threads, SpawnedThreadsCarryTheirNamesAndStackSize) {
    // The body runs on the new thread and makes no assertions there. It returns the name the
    // library reports and the name Windows reports as a pair, which join() hands back for the test
    // thread to compare.
    auto handle = threads::spawn({.name = "upload-worker", .stack_size = 256 * 1024}, [] {
        std::string os_name;
        using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
        // Looked up at run time because older Windows versions lack GetThreadDescription, and a
        // direct import would keep the program from starting there. The step through void* avoids
        // warnings about casting between unrelated function types.
        const auto get = reinterpret_cast<GetThreadDescriptionFn>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
        if (get) {
            PWSTR description = nullptr;
            // The system allocates the description and the caller has to free it with LocalFree,
            // so the text is converted into os_name first.
            if (SUCCEEDED(get(::GetCurrentThread(), &description)) && description) {
                os_name = text::utf16_to_utf8(reinterpret_cast<const char16_t*>(description));
                ::LocalFree(description);
            }
        } else {
            os_name = "upload-worker";  // the system has no thread descriptions
        }
        return std::make_pair(threads::current_thread_name().value_or(""), os_name);
    });
    ASSERT_TRUE(handle.has_value()) << handle.error().message;
    auto names = handle->join();
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->first, "upload-worker");
    EXPECT_EQ(names->second, "upload-worker");
}

TEST(Threads, JoinReportsTheBodysResult) {
    auto handle = threads::spawn({}, [] { return 42; });
    ASSERT_TRUE(handle.has_value());
    // A failed join turns into 0, which cannot be mistaken for the body's 42.
    EXPECT_EQ(handle->join().value_or(0), 42);
}

struct CharsetCase {
    std::string label;
    // Text encoded in the charset that the label names; the expected field holds the same text in
    // UTF-8.
    std::string bytes;
    std::string expected;
};

TEST(HttpText, DecodesCommonCodePages) {
    // The UTF-16 inputs contain zero bytes, so their lengths are given; built from the literal
    // alone, "h\0i\0" would stop after the h. In the 3-byte input the i lacks its high byte and
    // becomes U+FFFD, written EF BF BD in UTF-8. The byte FF, which is never valid in UTF-8, ends
    // the same way.
    const CharsetCase cases[] = {
        {"windows-1252", "\x80 caf\xE9", "\xE2\x82\xAC caf\xC3\xA9"},
        {"ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
        {"iso-8859-5", "\xB1", "\xD0\x91"},
        {"shift_jis", "\x82\xA0", "\xE3\x81\x82"},
        {"utf-16le", std::string("h\0i\0", 4), "hi"},
        {"utf-16be", std::string("\0h\0i", 4), "hi"},
        {"utf-16le", std::string("h\0i", 3), "h\xEF\xBF\xBD"},
        {"utf-8", "ok\xFF", "ok\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::convert_to_utf8(c.bytes, c.label).value_or("<none>"), c.expected) << c.label;
    }
    // The conversion itself reports an unknown charset as no value, which leaves the choice of a
    // fallback to its caller.
    EXPECT_FALSE(detail::convert_to_utf8("x", "x-no-such-charset").has_value());
    // The shared decoder falls back to UTF-8 for an unknown label.
    EXPECT_EQ(decode_text("caf\xC3\xA9", "x-no-such-charset"), "caf\xC3\xA9");
}

// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
// empty string. The stream closes on return, so no handle left open here gets in the way of a
// later replacement.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DurableFile, ReplacesTheFileAndLeavesNoTemporaryFile) {
    test::TempDir folder;
    // The accented letter checks that the name gets through as UTF-16 without a detour by the ANSI
    // code page.
    const auto path = folder.path() / L"r\u00e9glages.json";
    ASSERT_TRUE(replace_file_durably(path, "first").has_value());
    // A leftover of an interrupted write is replaced, not appended to.
    std::ofstream(temporary_path_for(path), std::ios::binary) << "leftover of an interrupted write";
    ASSERT_TRUE(replace_file_durably(path, "second").has_value());
    EXPECT_EQ(file_text(path), "second");
    EXPECT_EQ(read_small_file(path, 64).value_or("?"), "second");
    // Counts the folder's entries up to the default-constructed end iterator; 1 means that only
    // the target is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    // The caller may choose the temporary file's place; after a successful replacement nothing may
    // remain there.
    const auto staged = folder.path() / L"staged";
    ASSERT_TRUE(replace_file_durably(path, "third", {.temporary = staged}).has_value());
    EXPECT_EQ(file_text(path), "third");
    EXPECT_FALSE(std::filesystem::exists(staged));
}

TEST(DurableFile, FailuresNameTheCallAndLeaveTheFileAsItWas) {
    test::TempDir folder;
    const auto path = folder.path() / L"settings.json";
    ASSERT_TRUE(replace_file_durably(path, "kept").has_value());

    // The folder "missing" does not exist, so creating the temporary file fails before the target
    // is touched.
    const auto refused = replace_file_durably(path, "lost", {.temporary = folder.path() / L"missing" / L"staged"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("CreateFileW("), std::string::npos) << refused.error();
    EXPECT_EQ(file_text(path), "kept");

    // The file holds the 4 bytes of "kept", over the limit of 2: the read has to fail rather than
    // return a shortened text.
    const auto large = read_small_file(path, 2);
    ASSERT_FALSE(large.has_value());
    EXPECT_NE(large.error().find("larger than 2 bytes"), std::string::npos) << large.error();
    EXPECT_FALSE(read_small_file(folder.path() / L"none", 64).has_value());
    EXPECT_FALSE(read_small_file(folder.path(), 64).has_value()) << "a folder is no file";
}

TEST(PrivateFolder, IsMadeInTheUsersOwnTemporaryFolder) {
    const auto folder = private_temporary_folder("quorvane-test-private");
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(*folder, std::filesystem::temp_directory_path() / "quorvane-test-private");
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    // The folder exists by now, so the second call has to accept it and give the same path.
    EXPECT_EQ(private_temporary_folder("quorvane-test-private"), folder) << "found again";
    // This folder lies outside any TempDir, so the test removes it itself.
    std::filesystem::remove(*folder);
}

TEST(ExecutablePath, NamesThisTestProgram) {
    const auto path = executable_path();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_TRUE(path->is_absolute()) << path->string();
    // Tied to the name of the built test program, as is the module check in the backtrace test;
    // renaming the target means changing both.
    EXPECT_EQ(path->filename(), L"windows_tests.exe");
    EXPECT_TRUE(std::filesystem::is_regular_file(*path));
    const auto text = executable_path_text();
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->ends_with("windows_tests.exe")) << *text;
}

// Kept out of line so that the call is not folded into the test body, which expects at least two
// frames.
[[gnu::noinline]] std::string backtrace_from_here() { return capture_backtrace(); }

TEST(Backtrace, NumbersTheFramesAndNamesTheirModule) {
    const std::string trace = backtrace_from_here();
    // Frame numbers are right-aligned to four columns: three spaces, then 0. Line breaks stand
    // between frames, so the second begins after "\n" and the last has none behind it.
    ASSERT_TRUE(trace.starts_with("   0: ")) << trace;
    EXPECT_NE(trace.find("\n   1: "), std::string::npos) << trace;
    EXPECT_NE(trace.find("windows_tests.exe"), std::string::npos) << trace;
    EXPECT_FALSE(trace.ends_with("\n"));
}

}  // namespace
}  // namespace quorvane::support
