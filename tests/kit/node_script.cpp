/*
 * Finds Node on PATH, runs the given program from a temporary file and reads the last line of its
 * output as JSON. Without Node the answer is none, so a caller can tell that apart from a failed
 * run, which marks the test as failed and answers a null value.
 */
#include "kit/node_script.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "kit/temp_dir.h"

namespace quorvane::test {

namespace {

std::optional<std::filesystem::path> find_node() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto end = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, end)) / "node";
        // Entries are tried in order, as a shell would: for "/a:/b" first /a/node, then /b/node.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<support::json::Value> run_node(const std::string& program) {
    const auto node = find_node();
    if (!node) return std::nullopt;
    TempDir dir;
    const auto file = dir.path() / "script.js";
    // The unnamed stream is closed at the end of this statement, so the script is complete on disk
    // before Node starts.
    std::ofstream(file) << program;
    // Error output is merged in, so a script that throws shows its message in the test failure
    // below.
    const std::string command = "'" + node->string() + "' '" + file.string() + "' 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return support::json::Value();
    }
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    ::pclose(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // With trailing newlines gone, "log\n42" yields "42"; a single line is taken whole.
    const auto last = text.rfind('\n');
    auto value = support::json::Value::parse(last == std::string::npos ? text : text.substr(last + 1), nullptr, false);
    if (value.is_discarded()) {
        ADD_FAILURE() << "the script printed no result:\n" << text;
        return support::json::Value();
    }
    return value;
}

}  // namespace quorvane::test
