#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrik::util {
namespace {

TEST(Utf8Text, InvalidSequencesBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"ASCII with a NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"multi-byte characters", "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x90\x8d", "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x90\x8d"},
        {"a lone continuation byte", "a\x80z", "a" + fffd + "z"},
        {"a truncated sequence at the end", "a\xe2\x86", "a" + fffd},
        {"a truncated sequence before ASCII", "\xe2\x86z", fffd + "z"},
        {"an overlong encoding", "\xc0\xaf", fffd + fffd},
        {"an encoded surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
        {"bytes that never occur", "\xff\xfe", fffd + fffd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_valid_utf8(c.input), c.expected);
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
    }
}

// Python identifiers: "_", letters and digits of any script; no punctuation,
// white space or symbol, and no "no character" that a decoder reports.
TEST(Utf8Text, IdentifierCharactersAreUnderscoreLettersAndDigits) {
    struct Case {
        const char* name;
        int32_t code_point;
        bool expected;
    };
    const Case cases[] = {
        {"underscore", '_', true},
        {"ASCII letters", 'q', true},
        {"ASCII capital", 'Q', true},
        {"ASCII digit", '7', true},
        {"dot", '.', false},
        {"space", ' ', false},
        {"quote", '"', false},
        {"DEL", 0x7F, false},
        {"accented letter", 0xE9, true},
        {"Greek letter", 0x3B1, true},
        {"CJK ideograph", 0x4E2D, true},
        {"Arabic-Indic digit", 0x663, true},
        {"Roman numeral (letter number)", 0x2160, true},
        {"superscript two (other number)", 0xB2, true},
        {"no-break space", 0xA0, false},
        {"arrow", 0x2192, false},
        {"emoji", 0x1F40D, false},
        {"no character", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_identifier_char(c.code_point), c.expected);
    }
}

}  // namespace
}  // namespace tavrik::util
