/*
 * Checks the three line breaks the line helpers accept: LF, CR LF and a lone CR. They are
 * exercised through text_line, line_start, clamped_offset and the lone-CR helpers, each in a table
 * of named cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/lines.hpp"

namespace tavrik::util {
namespace {

// Every line of `text` as text_line gives them.
std::vector<std::string> all_lines(std::string_view text) {
    std::vector<std::string> out;
    // Asks for rows from 0 upward until text_line gives none, so the loop ends only because
    // text_line has no line past the last one.
    for (uint32_t row = 0;; ++row) {
        const std::optional<TextLine> line = text_line(text, row);
        if (!line) return out;
        out.emplace_back(line->text);
    }
}

TEST(LineBreaks, CrLfLfAndALoneCrEachEndOneLine) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
        std::vector<std::size_t> starts;  // line_start of lines 0 .. n, then none
    };
    // line_start also gives a start one row past the last line, at the text's end, when the text
    // ends in a break or is empty. "ab\ncd\n" has starts 0, 3 and 6, while "ab\rcd" stops at 3
    // because its last line has no break.
    const Case cases[] = {
        {"line feeds", "ab\ncd\n", {"ab", "cd"}, {0, 3, 6}},
        {"CR LF", "ab\r\ncd\r\n", {"ab", "cd"}, {0, 4, 8}},
        {"lone CR", "ab\rcd\r", {"ab", "cd"}, {0, 3, 6}},
        {"lone CR without a final break", "ab\rcd", {"ab", "cd"}, {0, 3}},
        {"mixed", "a\rb\r\nc\nd", {"a", "b", "c", "d"}, {0, 2, 5, 7}},
        {"CR before CR LF", "a\r\r\nb", {"a", "", "b"}, {0, 2, 4}},
        {"empty lines of lone CRs", "\r\r", {"", ""}, {0, 1, 2}},
        {"empty text", "", {}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(all_lines(c.text), c.lines);
        for (uint32_t row = 0; row < c.starts.size(); ++row) EXPECT_EQ(line_start(c.text, row), c.starts[row]) << row;
        // The first row after the listed starts must have no start.
        EXPECT_EQ(line_start(c.text, static_cast<uint32_t>(c.starts.size())), std::nullopt);
    }
}

TEST(LineBreaks, ClampedOffsetStopsBeforeTheBreak) {
    struct Case {
        const char* name;
        std::string text;
        uint32_t line;
        uint32_t column;
        std::size_t offset;
    };
    const Case cases[] = {
        {"inside a lone-CR line", "ab\rcd\r", 1, 1, 4},
        {"past a lone-CR line", "ab\rcd\r", 0, 9, 2},
        {"past a CR LF line", "ab\r\ncd", 0, 9, 2},
        {"last line", "ab\rcd", 1, 9, 5},
        {"line past the text", "ab\rcd", 7, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clamped_offset(c.text, c.line, c.column), c.offset);
    }
}

TEST(LineBreaks, LoneCarriageReturnsBecomeLineFeedsInPlace) {
    struct Case {
        std::string text;
        bool lone;
        std::string as_line_feeds;
    };
    // Only a CR not followed by LF is lone. "a\r\r\nb" turns just its first CR into LF and keeps
    // the CR LF pair.
    const Case cases[] = {
        {"a\rb\r", true, "a\nb\n"},
        {"a\r\nb\r\n", false, "a\r\nb\r\n"},
        {"a\r\rb", true, "a\n\nb"},
        {"a\r\r\nb", true, "a\n\r\nb"},
        {"a\nb", false, "a\nb"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(has_lone_carriage_return(c.text), c.lone);
        EXPECT_EQ(lone_carriage_returns_as_line_feeds(c.text), c.as_line_feeds);
    }
}

}  // namespace
}  // namespace tavrik::util
