/*
 * Checks, mostly with tables of inputs and expected results, how URLs are parsed and normalized,
 * which of them count as secure web addresses, and how versions are parsed and ordered. parse_url
 * yields a scheme and a normalized text, and is_secure_web_url judges that parsed value. In the
 * same way compare_precedence works on what parse_semver returned. The tests share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/semver.h"
#include "shell/url.h"

namespace quorvane::shell {
namespace {

TEST(ParseUrl, SchemeIsLowerCasedAndTheTextKeptOtherwise) {
    struct Case {
        const char* input;
        const char* scheme;
        const char* text;
    };
    // More than the scheme can change: blanks around the text go, an https host is lower-cased and
    // gets a slash as its empty path, and a space or a non-ASCII byte is percent-encoded, so C3 A9
    // and a space become %C3%A9%20. The query keeps its case, as State=X shows.
    for (const Case& c : {
             Case{"quorvane://auth?state=x", "quorvane", "quorvane://auth?state=x"},
             Case{"QUORVANE://auth?State=X", "quorvane", "quorvane://auth?State=X"},
             Case{"  quorvane://record\n", "quorvane", "quorvane://record"},
             Case{"https://Example.COM", "https", "https://example.com/"},
             Case{"mailto:someone@example.com", "mailto", "mailto:someone@example.com"},
             Case{"tel:+15551234", "tel", "tel:+15551234"},
             Case{"quorvane://auth?state=\xC3\xA9 x", "quorvane", "quorvane://auth?state=%C3%A9%20x"},
         }) {
        auto url = parse_url(c.input);
        ASSERT_TRUE(url) << c.input << ": " << url.error();
        EXPECT_EQ(url->scheme, c.scheme) << c.input;
        EXPECT_EQ(url->text, c.text) << c.input;
    }
}

// Parsing the text of a parsed URL must give that same text again, so a URL can be passed on as
// text and parsed anew without changing.
TEST(ParseUrl, ItsOwnTextParsesToItself) {
    // Escapes in a host keep their hex digits' case, the escapes the parser writes included.
    for (const char* input : {"https://Example.COM/a b", "ws://z:\xFF:/", "https://%41B%c3%A9.example/", "HTTP://%FFx",
                              "ws://%\xC5"
                              "B%%C5B/",
                              "quorvane://auth?state=\xC3\xA9 x#F\x01"}) {
        auto url = parse_url(input);
        ASSERT_TRUE(url) << input << ": " << url.error();
        auto again = parse_url(url->text);
        ASSERT_TRUE(again) << url->text << ": " << again.error();
        EXPECT_EQ(again->text, url->text) << input;
    }
    // The raw byte FF is written as %FF and keeps its capitals, although the letter Z beside it is
    // lower-cased.
    EXPECT_EQ(parse_url("ws://Z:\xFF:/")->text, "ws://z:%FF:/");
    // The B is lower-cased, but %c3 and %A9 stay as written, and %41 is not decoded to a letter.
    EXPECT_EQ(parse_url("https://%41B%c3%A9.Example/")->text, "https://%41b%c3%A9.example/");
    // A percent sign without two hex digits after it is kept as it is, while the raw byte C5
    // becomes %C5. The literal is split because \xC5B would be read as a single hex escape.
    EXPECT_EQ(parse_url("ws://%\xC5"
                        "B%%C5B/")
                  ->text,
              "ws://%%C5b%%C5b/");
}

TEST(ParseUrl, TextsThatAreNotAbsoluteUrlsAreRefused) {
    // A web address needs both slashes and a host, and a scheme cannot begin with a digit. A space
    // or a backslash in the host is refused, whereas a space in a path or query is encoded.
    for (const char* input : {"", "   ", "auth?state=x", "/index.html", "1abc://x", "https://", "http:example.com",
                              "quorvane://bad host", "https://a\\b"}) {
        EXPECT_FALSE(parse_url(input)) << "accepted \"" << input << "\"";
    }
}

// What the program opens or fetches as a web address (the updater's own cases are with it).
TEST(SecureWebUrl, HttpsWithAHostOrHttpOnLoopbackOnly) {
    const std::pair<std::string_view, bool> cases[] = {
        {"https://quorvane.com/g/abc", true},
        {"HTTPS://Quorvane.com/g/abc", true},
        {"https://user@quorvane.com:8443/g?x=1#y", true},
        {"http://127.0.0.1:41234/guides/7", true},
        {"http://LocalHost:3000/guides/7", true},
        {"https://user@/g", false},
        {"https://:443/g", false},
        {"http://quorvane.com/g/abc", false},
        {"http://localhost.example.test/g", false},
        {"http://127.0.0.1@example.test/g", false},
        {"http://128.0.0.1/g", false},
        {"http://127.0.0.01/g", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"quorvane://auth?state=x", false},
        {"wss://quorvane.com/g", false},
    };
    for (const auto& [text, secure] : cases) {
        const auto url = parse_url(text);
        // Even the insecure ones must parse, so that the refusal comes from is_secure_web_url and
        // not from the parser.
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(is_secure_web_url(*url), secure) << text;
    }
}

TEST(SemVer, ParsesTheProgramVersionAndPreReleases) {
    auto version = parse_semver("3.0.4");
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(version->major, 3u);
    EXPECT_EQ(version->minor, 0u);
    EXPECT_EQ(version->patch, 4u);
    EXPECT_TRUE(version->pre_release.empty());
    EXPECT_TRUE(version->build.empty());
    EXPECT_EQ(version->to_string(), "3.0.4");

    // The pre-release lies between the minus and the plus, and the build after the plus. Both are
    // kept without their sign, which to_string puts back.
    auto full = parse_semver("1.2.3-beta.1+build.5");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->pre_release, "beta.1");
    EXPECT_EQ(full->build, "build.5");
    EXPECT_EQ(full->to_string(), "1.2.3-beta.1+build.5");
}

TEST(SemVer, RefusesMalformedVersions) {
    // Exactly three numbers are needed. Leading zeros are refused in them and in a numeric
    // pre-release part (01), and so is an empty part after a minus or a plus.
    for (const char* text :
         {"", "3", "3.0", "v3.0.4", "03.0.4", "3.0.4.1", "3.0.x", "3.0.4-", "3.0.4-01", "3.0.4+", "3..4"}) {
        EXPECT_FALSE(parse_semver(text)) << "accepted \"" << text << "\"";
    }
}

TEST(SemVer, OrdersByPrecedence) {
    // Ascending, as semver.org lists them, with numbers that differ in length.
    const std::vector<std::string> chain = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                            "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                            "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                            "1.1.0",       "2.0.0",         "3.0.4",
                                            "3.0.10",      "10.0.0"};
    // Every pair is compared in both directions, and each version with itself: 14 versions make
    // 196 comparisons.
    for (std::size_t i = 0; i < chain.size(); ++i) {
        for (std::size_t j = 0; j < chain.size(); ++j) {
            const auto a = parse_semver(chain[i]);
            const auto b = parse_semver(chain[j]);
            ASSERT_TRUE(a && b);
            // The chain ascends, so two versions must compare as their positions do. 1.0.0-beta.2
            // at 4 against 1.0.0-beta.11 at 5 gives less, which holds only if 2 and 11 are
            // compared as numbers and not as text.
            EXPECT_EQ(compare_precedence(*a, *b), i <=> j) << chain[i] << " against " << chain[j];
        }
    }
    // Build metadata has no part in the order, so two different builds compare as equal.
    EXPECT_EQ(compare_precedence(*parse_semver("3.0.4+a"), *parse_semver("3.0.4+b")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace quorvane::shell
