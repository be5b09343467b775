/*
 * Checks how shortcut texts become a set of modifiers and one key, and how they are written back.
 * parse_shortcut gives either a shortcut or a reason for refusing the text, so the tests assert
 * success before they look inside. Different spellings must give equal values, and the text from
 * to_string must parse to the same shortcut again.
 */
#include "shell/shortcut.h"

#include <gtest/gtest.h>

namespace quorvane::shell {
namespace {

TEST(Shortcut, DefaultShortcutsParseIntoModifiersAndDigitKeys) {
    auto three = parse_shortcut("ctrl+shift+3");
    auto four = parse_shortcut("ctrl+shift+4");
    ASSERT_TRUE(three) << three.error();
    ASSERT_TRUE(four) << four.error();
    EXPECT_EQ(three->modifiers, Modifier::control | Modifier::shift);
    EXPECT_EQ(three->key, Key::digit3);
    EXPECT_EQ(key_code_name(three->key), "Digit3");
    EXPECT_EQ(four->key, Key::digit4);
    EXPECT_EQ(key_code_name(four->key), "Digit4");
    EXPECT_FALSE(has(three->modifiers, Modifier::alt));
}

TEST(Shortcut, SpellingsOfTheSameShortcutAreEqual) {
    const auto expected = parse_shortcut("ctrl+shift+3");
    ASSERT_TRUE(expected);
    // Order and letter case do not matter, "control" and "CmdOrCtrl" both mean ctrl here, and the
    // key may be written as 3 or Digit3.
    for (const char* text : {"Shift+Ctrl+3", "CONTROL+shift+Digit3", "CmdOrCtrl+Shift+3", "ctrl+shift+digit3"}) {
        auto parsed = parse_shortcut(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(*parsed, *expected) << text;
    }
    EXPECT_EQ(expected->to_string(), "ctrl+shift+3");
}

TEST(Shortcut, KeysOfEveryKindParse) {
    struct Case {
        const char* text;
        Key key;
        const char* code;
    };
    for (const Case& c : {Case{"alt+a", Key::key_a, "KeyA"}, Case{"super+z", Key::key_z, "KeyZ"},
                          Case{"ctrl+f12", Key::f12, "F12"}, Case{"ctrl+space", Key::space, "Space"},
                          Case{"shift+ArrowUp", Key::arrow_up, "ArrowUp"}, Case{"ctrl+0", Key::digit0, "Digit0"}}) {
        auto parsed = parse_shortcut(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->key, c.key) << c.text;
        EXPECT_EQ(key_code_name(parsed->key), c.code) << c.text;
        // The text written back need not match the input, but it must parse to the same value.
        auto again = parse_shortcut(parsed->to_string());
        ASSERT_TRUE(again) << parsed->to_string();
        EXPECT_EQ(*again, *parsed);
    }
}

TEST(Shortcut, MalformedTextsAreRefusedWithAReason) {
    // Refused are empty parts, a missing key, two keys, an unknown name, a repeated modifier, and
    // function key numbers just outside the range.
    for (const char* text :
         {"", "ctrl+", "+3", "ctrl+shift", "ctrl+3+4", "ctrl+banana", "ctrl+ctrl+3", "ctrl++3", "f0", "f25"}) {
        auto parsed = parse_shortcut(text);
        EXPECT_FALSE(parsed) << "accepted \"" << text << "\"";
        if (!parsed) {
            EXPECT_FALSE(parsed.error().empty());
        }
    }
}

}  // namespace
}  // namespace quorvane::shell
