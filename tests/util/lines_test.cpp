/*
 * Checks single-line lookup and line splitting. It then compares the precomputed LineIndex with
 * the scanning functions on random texts. The position conversions, which accept either an index
 * or the text, are compared the same way.
 */
#include "util/lines.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "util/positions.hpp"

namespace tavrik::util {
namespace {

// A final line feed ends the last line but opens no new one, so "ab\n" has only row 0. An empty
// line between two breaks is an empty string, not none.
TEST(TextLine, LinesWithoutTheirEndings) {
    struct Case {
        const char* name;
        std::string text;
        uint32_t line;
        std::optional<std::string> expected;
    } cases[] = {
        {"empty text has no line", "", 0, std::nullopt},
        {"one line without ending", "abc", 0, "abc"},
        {"line feed ends the line", "ab\ncd", 0, "ab"},
        {"last line", "ab\ncd", 1, "cd"},
        {"carriage return before the feed is no content", "ab\r\ncd", 0, "ab"},
        {"empty line of CR LF", "\r\nx", 0, ""},
        {"final feed opens no line", "ab\n", 1, std::nullopt},
        {"empty line between two", "a\n\nb", 1, ""},
        {"beyond the text", "a\nb", 7, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TextLine> found = text_line(c.text, c.line);
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(found->text, *c.expected);
        }
    }
}

TEST(SplitLines, EveryLineWithoutItsBreak) {
    using Lines = std::vector<std::string_view>;
    // Empty text gives no lines at all, not one empty line.
    EXPECT_EQ(split_lines(""), Lines{});
    EXPECT_EQ(split_lines("a\n"), Lines{"a"});
    EXPECT_EQ(split_lines("a\r\n\nb"), (Lines{"a", "", "b"}));
    // A lone carriage return ends a line as Python reads it.
    EXPECT_EQ(split_lines("a\rb\r"), (Lines{"a", "b"}));
}

// The index answers every lookup exactly as a scan from the top does, and so
// do the position conversions that read it.
TEST(LineIndex, AnswersAsTheScanFromTheTopDoes) {
    // The alphabet mixes all three breaks, characters of two and four bytes, and a byte that is
    // not valid UTF-8. The index must therefore agree with the scan on malformed text too.
    const std::string alphabet[] = {"a", "b", " ", "\n", "\r", "\r\n", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF"};
    // A fixed seed makes every run draw the same texts, so a failure repeats.
    std::mt19937 rng(20250114);
    auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n)(rng); };
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // Up to 40 picks are made, and one pick may add several bytes.
        for (uint32_t i = pick(40); i > 0; --i) text += alphabet[pick(std::size(alphabet) - 1)];
        SCOPED_TRACE(::testing::PrintToString(text));
        const LineIndex index(text);
        // Lines up to 23 reach past the end of most shorter texts, so lookups beyond the last line
        // are compared too.
        for (uint32_t line = 0; line < 24; ++line) {
            SCOPED_TRACE(line);
            ASSERT_EQ(index.line_start(line), line_start(text, line));
            const std::optional<TextLine> scanned = text_line(text, line);
            const std::optional<TextLine> indexed = index.text_line(line);
            ASSERT_EQ(indexed.has_value(), scanned.has_value());
            if (scanned) {
                EXPECT_EQ(indexed->start, scanned->start);
                EXPECT_EQ(indexed->text, scanned->text);
            }
            for (const PositionEncoding encoding : {PositionEncoding::utf8, PositionEncoding::utf16}) {
                // A column of up to 12 may land inside a multi-byte character or past the end of
                // the line.
                const uint32_t column = pick(12);
                EXPECT_EQ(position_to_byte_column(index, line, column, encoding),
                          position_to_byte_column(text, line, column, encoding));
                EXPECT_EQ(byte_column_to_character(index, line, column, encoding),
                          byte_column_to_character(text, line, column, encoding));
            }
        }
        // A line that cannot exist leaves the column unchanged, in UTF-16 just as in the scan.
        EXPECT_EQ(byte_column_to_character(index, UINT32_MAX, 3, PositionEncoding::utf16), 3u);
    }
}

}  // namespace
}  // namespace tavrik::util
