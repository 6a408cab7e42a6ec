/*
 * Tests the case-mapping, trimming and character-class helpers of util/text.hpp against tables of
 * inputs and expected outputs. The full Unicode mappings must change string length where one
 * character maps to several, and must turn bytes that are not UTF-8 into U+FFFD. The ASCII-only
 * functions must leave every non-ASCII and invalid byte as it is.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tavrik::util {
namespace {

TEST(TextCase, LowerCaseMapsEveryCharacterFully) {
    const struct {
        const char* text;
        const char* lower;
    } cases[] = {
        {"ABC123", "abc123"},
        {"\u00c4NDERN", "\u00e4ndern"},
        {"\u1e9e", "\u00df"},          // capital sharp s
        {"\u0130", "i\u0307"},         // dotted capital I: two code points
        {"\xff", "\ufffd"},            // not UTF-8
        {"", ""},
    };
    for (const auto& c : cases) {
        // Labels any failure with its input row, since the EXPECT inside the loop would otherwise
        // report the same place for every case.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lower_case(c.text), c.lower);
    }
}

TEST(TextCase, UpperCaseMapsEveryCharacterFully) {
    const struct {
        const char* text;
        const char* upper;
    } cases[] = {
        {"abc123", "ABC123"},
        {"stra\u00dfe", "STRASSE"},  // sharp s: two letters
        {"\u0131", "I"},             // dotless i, the root locale's mapping
        {"\xff", "\ufffd"},          // not UTF-8
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(upper_case(c.text), c.upper);
    }
}

TEST(TextCase, AsciiMappingsLeaveEveryOtherByteAlone) {
    // Only ASCII letters change here, so the Ä and the invalid byte come out unchanged, whereas
    // lower_case would map both.
    EXPECT_EQ(ascii_lower_case("Content-LENGTH \u00c4\xff"), "content-length \u00c4\xff");
    EXPECT_EQ(ascii_upper_case("pk_\u00e4"), "PK_\u00e4");
    EXPECT_TRUE(equals_ignoring_ascii_case("Content-Length", "content-length"));
    EXPECT_FALSE(equals_ignoring_ascii_case("\u00c4", "\u00e4"));
    EXPECT_FALSE(equals_ignoring_ascii_case("abc", "abcd"));
    // The needle matches at offset 2 despite its different capitals, and a needle longer than the
    // haystack gives npos.
    EXPECT_EQ(find_ignoring_ascii_case("xxCONTENT-length: 1", "content-length:"), 2u);
    EXPECT_EQ(find_ignoring_ascii_case("content", "content-length:"), std::string_view::npos);
}

// In the first row the trailing newline is not a blank, so trim_blanks returns it whole, while
// trim_white_space also strips the no-break and ideographic spaces.
TEST(TextTrim, UnicodeWhiteSpaceOrAsciiBlanks) {
    const struct {
        const char* text;
        const char* white_space_trimmed;
        const char* blanks_trimmed;
    } cases[] = {
        {"\u00a0\t x y \u3000\n", "x y", "\u00a0\t x y \u3000\n"},
        {" \t x y\t ", "x y", "x y"},
        {" \xff ", "\xff", "\xff"},  // an invalid byte is not white space
        {"   ", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trim_white_space(c.text), c.white_space_trimmed);
        EXPECT_EQ(trim_blanks(c.text), c.blanks_trimmed);
    }
    // The one-sided variants strip only their own end: the em space and space go from the front,
    // and the trailing space stays.
    EXPECT_EQ(trim_leading_white_space("\u2003 x "), "x ");
    EXPECT_EQ(trim_trailing_blanks(" x \t"), " x");
}

// Python identifiers: "_", letters and digits of any script; no punctuation,
// white space or symbol, and no "no character" that a decoder reports.
TEST(TextClasses, IdentifierCharactersAreUnderscoreLettersAndDigits) {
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
        // A code point of -1 means no character and must give false, like symbols, punctuation and
        // white space.
        EXPECT_EQ(is_identifier_char(c.code_point), c.expected);
    }
}

}  // namespace
}  // namespace tavrik::util
