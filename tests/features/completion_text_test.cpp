/*
 * Tests the text helpers that completion relies on: cutting one line of a document at a cursor,
 * taking the identifier run that ends at the cursor, finding a string quote still open, and
 * reading the model named in a `Mapped[...]` annotation on a given line. Each test is a table of
 * cases walked in a loop, and SCOPED_TRACE tags any failure with the case's name or input.
 */
#include "features/completion_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "features/completion.hpp"

namespace tavrik::features {
namespace {

TEST(CompletionText, LineTextBeforeCursor) {
    struct Case {
        const char* name;
        std::string text;
        uint32_t line;
        uint32_t character;
        std::string expected;
    };
    // The cursor character is a byte offset that is clamped to the line's end and moved back to a
    // character boundary. In "x\xc3\xa9y", offset 2 falls inside the two-byte é and yields "x",
    // while offset 3 falls just after it. Continuation bytes with no lead byte are each taken as
    // one unit, so offset 5 keeps five bytes.
    const Case cases[] = {
        {"cut", "abc\ndef", 1, 2, "de"},
        {"past the line end", "abc\ndef\n", 0, 99, "abc"},
        {"CR before LF dropped", "ab\r\ncd\r\n", 0, 99, "ab"},
        {"lone CR ends the line", "a\rb\n", 0, 99, "a"},
        {"line after a lone CR", "a\rbc\n", 1, 1, "b"},
        {"empty line", "a\n\nb", 1, 5, ""},
        {"final LF opens no line", "abc\n", 1, 0, ""},
        {"missing line", "abc", 7, 0, ""},
        {"empty text", "", 0, 3, ""},
        {"inside a two-byte character", "x\xc3\xa9y", 0, 2, "x"},
        {"inside a four-byte character", "\xf0\x9f\x98\x80z", 0, 3, ""},
        {"stray continuation bytes", "a\x80\x80\x80\x80\x80", 0, 5, "a\x80\x80\x80\x80"},
        {"after a character", "x\xc3\xa9y", 0, 3, "x\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(line_text_before_cursor(c.text, c.line, c.character), c.expected);
    }
    // The line's start offset counts every "\r\n" in full.
    const std::optional<TextLine> third = text_line("a\r\nbc\r\nd", 2);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->start, 7u);
    EXPECT_EQ(third->text, "d");
}

TEST(CompletionText, IdentifierPrefixBeforeCursor) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The prefix is the longest run of letters, digits, numeric characters and underscores that
    // ends at the end of the text. A byte that is not valid UTF-8 ends the run, so "\xffok" still
    // yields "ok".
    const Case cases[] = {
        {"x = foo_bar1", "foo_bar1"},
        {"a.b", "b"},
        {"f(", ""},
        {"", ""},
        {"café", "café"},
        {"x = 名前", "名前"},
        {"n\xc2\xb2", "n\xc2\xb2"},   // superscript two is numeric
        {"a\xe2\x80\x8b", ""},         // a zero-width space is not
        {"ab\xff", ""},                // a broken byte ends the run
        {"\xffok", "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(identifier_prefix_before_cursor(c.text), c.expected);
    }
}

TEST(CompletionText, OpenStringQuote) {
    struct Case {
        std::string text;
        std::optional<std::size_t> expected;
    };
    // The result is the byte index of the quote left open. Quotes simply toggle, so in "f(\"\"\"a"
    // the quotes at 2 and 3 pair up and the one at 4 stays open.
    const Case cases[] = {
        {"f(\"ab", 2},
        {"f(\"a'b", 2},          // the other quote means nothing inside
        {"f('a', \"b", 7},
        {"f(\"a\\\"b", std::nullopt},  // no escapes: the backslashed quote closes
        {"f(\"\"\"a", 4},        // nor triple quotes
        {"f(\"a\")", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(open_string_quote(c.text), c.expected);
    }
}

TEST(CompletionText, BackPopulatesTargetOnLine) {
    struct Case {
        std::string line;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"    a: Mapped[\"User\"] = relationship(", "User"},
        {"    a: Mapped['User'] = relationship(", "User"},
        {"    a: Mapped[list[\"Post\"]] = relationship(", "Post"},
        {"    a: Mapped[Optional[Post]] = relationship(", "Post"},
        {"    a: Mapped[List[\"Post\"]]", "List"},  // only the lower-case list wrapper is looked through
        {"    a: Mapped[Ünïcode2] = x\r", "Ünïcode2"},
        {"    a: Mapped[\"User", std::nullopt},
        {"    a: Mapped[", std::nullopt},
        {"    a: Mapped[list[", std::nullopt},
        {"    a: Mapped[_private]", std::nullopt},
        {"    a: Mapped[1]", std::nullopt},
        {"    a = relationship(", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The tested line sits between two others, so the line index counts from the start of the
        // whole text. A trailing "\r" is not part of the name.
        EXPECT_EQ(back_populates_target_on_line("x = 1\n" + c.line + "\nz = 2\n", 1), c.expected);
    }
    EXPECT_EQ(back_populates_target_on_line("a: Mapped[X]\n", 1), std::nullopt);
}

}  // namespace
}  // namespace tavrik::features
