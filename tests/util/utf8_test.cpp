/*
 * Checks that to_valid_utf8 returns valid input byte for byte and replaces each malformed piece
 * with U+FFFD. Each row also checks that is_valid_utf8 agrees with it.
 */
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
        // Validity is expected exactly when the repair left the input unchanged, so every row
        // tests both functions.
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
    }
}

}  // namespace
}  // namespace tavrik::util
