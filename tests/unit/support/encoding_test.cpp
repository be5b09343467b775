#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "support/base64.h"
#include "support/hex.h"
#include "support/random.h"
#include "support/sha256.h"
#include "support/uuid.h"

namespace quorvane::support {
namespace {

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, Rfc4648Vectors) {
    const std::array<std::pair<const char*, const char*>, 7> vectors{{{"", ""},
                                                                      {"f", "Zg=="},
                                                                      {"fo", "Zm8="},
                                                                      {"foo", "Zm9v"},
                                                                      {"foob", "Zm9vYg=="},
                                                                      {"fooba", "Zm9vYmE="},
                                                                      {"foobar", "Zm9vYmFy"}}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64::encode(as_bytes(plain)), encoded);
        std::string appended = "img:";
        base64::append_encoded(appended, as_bytes(plain));
        EXPECT_EQ(appended, std::string("img:") + encoded);
        const auto decoded = base64::decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error().message;
        EXPECT_EQ(text_of(*decoded), plain);

        std::string unpadded(encoded);
        while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
        EXPECT_EQ(base64::encode_url_safe(as_bytes(plain)), unpadded);
        const auto url_decoded = base64::decode_url_safe(unpadded);
        ASSERT_TRUE(url_decoded.has_value()) << unpadded;
        EXPECT_EQ(text_of(*url_decoded), plain);
    }
}

TEST(Base64, AlphabetsDifferInTheLastTwoSymbols) {
    const Bytes bytes{0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64::encode(bytes), "+/+/");
    EXPECT_EQ(base64::encode_url_safe(bytes), "-_-_");
    EXPECT_EQ(base64::decode("+/+/"), bytes);
    EXPECT_EQ(base64::decode_url_safe("-_-_"), bytes);
    EXPECT_FALSE(base64::decode("-_-_").has_value());
    EXPECT_FALSE(base64::decode_url_safe("+/+/").has_value());
}

TEST(Base64, RejectsMalformedText) {
    for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "Zm9v=", "Zm 9", "Zh==", "Zm9=", "=Zg=", "Zg=a", "Zm9vY"}) {
        EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
    }
    for (const char* bad : {"Zg==", "Zh", "Zm9", "Z", "Zm9vY", "Zm9v\n"}) {
        EXPECT_FALSE(base64::decode_url_safe(bad).has_value()) << bad;
    }
    const auto error = base64::decode("Zm9v*A==");
    ASSERT_FALSE(error.has_value());
    EXPECT_NE(error.error().message.find("offset 4"), std::string::npos) << error.error().message;
}

TEST(Base64, RoundTripsEveryByteValue) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        const Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(base64::decode(base64::encode(part)), part);
        EXPECT_EQ(base64::decode_url_safe(base64::encode_url_safe(part)), part);
    }
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(hex::encode_lower(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex::encode_lower(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex::encode_lower(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Random, ChallengeOfThirtyTwoRandomBytes) {
    std::array<std::uint8_t, 32> verifier{};
    ASSERT_TRUE(fill_random(verifier).has_value());
    const std::string verifier_hex = hex::encode_lower(verifier);
    EXPECT_EQ(verifier_hex.size(), 64u);
    const std::string challenge = base64::encode_url_safe(sha256(verifier_hex));
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(challenge.find_first_of("+/="), std::string::npos);

    std::array<std::uint8_t, 32> other{};
    ASSERT_TRUE(fill_random(other).has_value());
    EXPECT_NE(verifier, other);
}

TEST(Uuid, Version4InBothForms) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const Uuid id = Uuid::new_v4();
        const std::string text = id.hyphenated();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[8], '-');
        EXPECT_EQ(text[13], '-');
        EXPECT_EQ(text[18], '-');
        EXPECT_EQ(text[23], '-');
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
        std::string simple = id.simple();
        EXPECT_EQ(simple.size(), 32u);
        std::string without_hyphens = text;
        std::erase(without_hyphens, '-');
        EXPECT_EQ(simple, without_hyphens);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, FormsOfKnownBytes) {
    const Uuid id = Uuid::from_bytes(
        {0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8});
    EXPECT_EQ(id.hyphenated(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(id.simple(), "67e5504410b1426f9247bb680e5fe0c8");
}

}  // namespace
}  // namespace quorvane::support
