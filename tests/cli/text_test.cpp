/*
 * Checks escape_for_line, which turns any string into a single printable line, by comparing its
 * exact output for one input at a time.
 */
#include "cli/text.hpp"

#include <gtest/gtest.h>

namespace tavrik::cli {
namespace {

// Nothing that ends a line or drives a terminal survives, and everything
// else is written as it was.
TEST(EscapeForLine, ControlCharactersAndLineBreaksBecomeVisibleEscapes) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"plain text stays", "Model `User` has no __tablename__", "Model `User` has no __tablename__"},
        {"a tab stays", "a\tb", "a\tb"},
        {"non-ASCII stays", "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\x8b", "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\x8b"},
        {"line feed", "a\nb", "a\\nb"},
        {"carriage return and line feed", "a\r\n::error file=evil.py::x", "a\\r\\n::error file=evil.py::x"},
        {"escape and bell of a title sequence", "\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"backspace, form feed, vertical tab", "\b\f\v", "\\x08\\x0c\\x0b"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 controls", "\xc2\x85 \xc2\x9b \xc2\x80 \xc2\x9f", "\\u0085 \\u009b \\u0080 \\u009f"},
        {"first character after C1 stays", "\xc2\xa0", "\xc2\xa0"},
        {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
        {"bytes that are not UTF-8", "a\xff\x1b", "a\xef\xbf\xbd\\x1b"},
        {"a backslash is doubled, so a name cannot pass for an escape", "back\\nslash.py", "back\\\\nslash.py"},
        {"bidi embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xae", "\\u202a\\u202e"},
        {"bidi isolates", "\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},
        {"neighbours of the bidi controls stay", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\\u2029\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"zero-width no-break space", "\xef\xbb\xbfmodels.py", "\\ufeffmodels.py"},
    };
    // The neighbour cases hold the escaped ranges exact: a character just outside a range is
    // written unchanged, even right next to one that is escaped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape_for_line(c.input), c.expected);
    }
}

}  // namespace
}  // namespace tavrik::cli
