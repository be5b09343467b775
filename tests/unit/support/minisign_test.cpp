/*
 * Checks parsing and verification of minisign keys and signatures against signatures made by the
 * test key pairs. Most cases start from a good signature file, change one thing in it or in the
 * data, and look for a fragment of the expected error, so that a refusal for the wrong reason also
 * fails. Lines are addressed from 0: untrusted comment, signature, trusted comment, global
 * signature. The check() helper joins the two stages, parsing first and then verifying with the
 * trusted key.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/build_paths.h"
#include "kit/minisign_keys.h"
#include "support/base64.h"
#include "support/minisign.h"

namespace quorvane::support::minisign {
namespace {

using test::line_of;
using test::with_line;

const test::MinisignKeys& keys() { return test::trusted_keys(); }
const test::MinisignKeys& other_keys() { return test::stranger_keys(); }

PublicKey trusted_key() {
    auto key = parse_public_key(keys().public_key_file());
    EXPECT_TRUE(key) << key.error();
    return *key;
}

// Runs both stages and marks a parsing failure with "parse: ", which tells it apart from a refusal
// by verify() in the test output.
std::expected<void, std::string> check(std::string_view signature_file, std::string_view data) {
    auto signature = parse_signature(signature_file);
    if (!signature) return std::unexpected("parse: " + signature.error());
    return verify(trusted_key(), *signature, as_bytes(data));
}

// 27 bytes of script followed by 1000 of filler, 1027 in all; cutting it in half leaves 513 bytes,
// with the script part intact.
const std::string package = "#!/bin/sh\necho new version\n" + std::string(1000, 'x');

TEST(Minisign, VerifiesBothAlgorithmsOfTheRealTool) {
    for (const bool legacy : {false, true}) {
        const std::string signature = keys().sign(package, legacy, "timestamp:1 file:package");
        auto parsed = parse_signature(signature);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->algorithm, legacy ? Algorithm::legacy : Algorithm::prehashed);
        EXPECT_EQ(parsed->trusted_comment, "timestamp:1 file:package");
        auto verified = check(signature, package);
        EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
        // CRLF line ends read the same.
        std::string crlf;
        // Puts a carriage return before each newline and leaves the other characters as they are,
        // so both forms carry the same signature.
        for (char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_TRUE(check(crlf, package));
    }
}

TEST(Minisign, RefusesWhatTheKeyDidNotSign) {
    const std::string signature = keys().sign(package);
    const std::string legacy_signature = keys().sign(package, true);
    std::string flipped = package;
    // Index 10 is the first byte after "#!/bin/sh\n": the 'e' of echo (0x65) becomes 'd' (0x64), a
    // change of one bit with the length unchanged.
    flipped[10] ^= 0x01;

    // Another key's signature, relabelled with the trusted key's id: the id alone earns no trust.
    const std::string foreign = other_keys().sign(package);
    auto foreign_bytes = *base64::decode(line_of(foreign, 1));
    const auto trusted_bytes = *base64::decode(line_of(signature, 1));
    // The decoded signature line starts with two algorithm bytes, then eight bytes of key id.
    // Replacing just those eight gets the foreign signature past the id comparison, so the refusal
    // must come from the signature check itself.
    std::copy_n(trusted_bytes.begin() + 2, 8, foreign_bytes.begin() + 2);
    const std::string relabelled = with_line(foreign, 1, base64::encode(foreign_bytes));

    struct Case {
        std::string name;
        std::string signature;
        std::string data;
        std::string error;
    };
    // The last two cases leave the package and its signature line untouched, so the data still
    // verifies and the refusal has to come from the global signature that covers the trusted
    // comment.
    const std::vector<Case> cases = {
        {"changed byte", signature, flipped, "does not match the file"},
        {"changed byte, legacy", legacy_signature, flipped, "does not match the file"},
        {"truncated", signature, package.substr(0, package.size() / 2), "does not match the file"},
        {"empty", signature, "", "does not match the file"},
        {"other key", foreign, package, "not with the trusted key"},
        {"relabelled key id", relabelled, package, "does not match the file"},
        {"tampered trusted comment", with_line(signature, 2, "trusted comment: timestamp:0 file:other"), package,
         "trusted comment does not match"},
        {"comment of another signature", with_line(signature, 2, line_of(legacy_signature, 2)), package,
         "trusted comment does not match"},
    };
    for (const auto& c : cases) {
        auto verified = check(c.signature, c.data);
        // Fatal, because an accepted case has no error for the next line to read.
        ASSERT_FALSE(verified) << c.name;
        EXPECT_NE(verified.error().find(c.error), std::string::npos) << c.name << ": " << verified.error();
    }
}

TEST(Minisign, KeyIdsReadAsMinisignPrintsThem) {
    // The comment line names the key id; its hex form drops leading zeros, so the key line's
    // length in the file varies and nothing may assume it.
    for (const auto* made : {&keys(), &other_keys()}) {
        auto key = parse_public_key(made->public_key_file());
        ASSERT_TRUE(key) << key.error();
        // The trailing newline makes the match cover the id to its end; a text that was merely a
        // prefix of it would not be found.
        EXPECT_NE(made->public_key_file().find("minisign public key " + key_id_text(key->key_id) + "\n"),
                  std::string::npos)
            << made->public_key_file();
    }
    std::ifstream in(test::source_dir() / "config/updater.pub");
    std::ostringstream text;
    text << in.rdbuf();
    auto shipped = parse_public_key(text.str());
    ASSERT_TRUE(shipped) << shipped.error();
    EXPECT_EQ(key_id_text(shipped->key_id), "48329394D786DCFD");
    // The id is read from its last byte to its first: 02 30 DF BE CC 3E DF 7E. The leading zero is
    // dropped, which leaves 15 digits instead of 16.
    EXPECT_EQ(key_id_text(KeyId{0x7E, 0xDF, 0x3E, 0xCC, 0xBE, 0xDF, 0x30, 0x02}), "230DFBECC3EDF7E");
}

TEST(Minisign, MalformedFilesAreRefusedWithAReason) {
    const std::string signature = keys().sign(package);
    const std::string key_line = line_of(keys().public_key_file(), 1);
    auto key_bytes = *base64::decode(key_line);
    // Changes the algorithm marker alone. The bytes keep their length and are encoded again below,
    // so the length and base64 checks pass and the marker must cause the refusal; sig_bytes gets
    // the same treatment.
    key_bytes[1] = 'D';
    auto sig_bytes = *base64::decode(line_of(signature, 1));
    sig_bytes[0] = 'X';

    // The 40-character cut is whole base64 groups and decodes to 30 bytes, so it fails on length
    // rather than on encoding; the "!" case fails on encoding.
    const std::vector<std::pair<std::string, std::string>> keys_cases = {
        {"", "one comment line and one key line"},
        {keys().public_key_file() + key_line + "\n", "one comment line and one key line"},
        {"untrusted comment: x\n" + key_line.substr(0, 40) + "\n", "public key"},
        {"untrusted comment: x\n" + key_line + "!\n", "not valid base64"},
        {"untrusted comment: x\n" + base64::encode(key_bytes) + "\n", "not an Ed25519 minisign key"},
    };
    for (const auto& [text, error] : keys_cases) {
        auto parsed = parse_public_key(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_NE(parsed.error().find(error), std::string::npos) << parsed.error();
    }

    // The newline that ends the file does not count as a further line, so appending "extra\n"
    // gives 5. "RUR+" is valid base64 but decodes to just 3 bytes, too short for a signature.
    const std::vector<std::pair<std::string, std::string>> signature_cases = {
        {"", "has 4 lines, this one has 0"},
        {signature + "extra\n", "this one has 5"},
        {with_line(signature, 0, "comment: x"), "first line"},
        {with_line(signature, 2, "comment: x"), "third line"},
        {with_line(signature, 1, "RUR+"), "signature has"},
        {with_line(signature, 3, "not base64"), "global signature is not valid base64"},
        {with_line(signature, 1, base64::encode(sig_bytes)), "unknown algorithm"},
    };
    for (const auto& [text, error] : signature_cases) {
        auto parsed = parse_signature(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_NE(parsed.error().find(error), std::string::npos) << parsed.error();
    }
}

}  // namespace
}  // namespace quorvane::support::minisign
