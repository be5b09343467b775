/*
 * Makes a key pair by running the minisign tool through the shell in a temporary folder, signs
 * data with it, and reads the files the tool leaves there back as text. The folder belongs to the
 * object, so the secret key lives as long as the object and later signatures can use it. A failing
 * command or an unreadable file ends in an exception. The line helpers at the end work on the text
 * alone.
 */
#include "kit/minisign_keys.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/base64.h"

namespace quorvane::test {

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Single-quoted for the shell; the texts come from the tests themselves.
std::string quoted(const std::string& text) {
    std::string out = "'";
    // A quote inside the text closes the quoted part, adds an escaped quote and opens a new part:
    // it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void run(const std::string& command) {
    if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

}  // namespace

MinisignKeys::MinisignKeys() {
    const auto pub = dir_.path() / "test.pub";
    // -W makes a key without a password; signing could not ask for one, because run() gives its
    // commands an empty input.
    run("minisign -G -W -p " + quoted(pub.string()) + " -s " + quoted((dir_.path() / "test.key").string()));
    public_key_file_ = read_file(pub);
}

std::string MinisignKeys::public_key_base64() const {
    return support::base64::encode(support::as_bytes(public_key_file_));
}

std::string MinisignKeys::sign(std::string_view data, bool legacy, const std::string& trusted_comment) const {
    // Shared by all key pairs of the process and atomic, so concurrent calls get different file
    // names.
    static std::atomic<int> counter = 0;
    const auto file = dir_.path() / ("signed-" + std::to_string(++counter));
    {
        // The inner block closes the stream, which writes out the buffered data before minisign
        // reads the file.
        std::ofstream out(file, std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    std::string command =
        "minisign -S -s " + quoted((dir_.path() / "test.key").string()) + " -m " + quoted(file.string());
    if (legacy) command += " -l";
    if (!trusted_comment.empty()) command += " -t " + quoted(trusted_comment);
    run(command);
    return read_file(file.string() + ".minisig");
}

const MinisignKeys& trusted_keys() {
    static const MinisignKeys made;
    return made;
}

const MinisignKeys& stranger_keys() {
    static const MinisignKeys made;
    return made;
}

std::string line_of(const std::string& file, std::size_t index) {
    std::istringstream in(file);
    std::string current;
    for (std::size_t i = 0; std::getline(in, current); ++i) {
        if (i == index) return current;
    }
    return {};
}

std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
    std::istringstream in(file);
    std::string out;
    std::string current;
    for (std::size_t i = 0; std::getline(in, current); ++i) out += (i == index ? line : current) + "\n";
    return out;
}

}  // namespace quorvane::test
