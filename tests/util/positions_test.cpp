/*
 * Tests conversion between client positions and byte offsets, where a position is a line plus a
 * character counted in UTF-8 bytes or UTF-16 units. It also tests applying lists of changes to a
 * text and validating UTF-8. Table cases pin down clamping, never splitting a character, and the
 * three kinds of line break. Two randomised tests compare apply_content_changes with a small
 * reference model that edits bytes for UTF-8 and a UTF-16 copy for UTF-16: first one change per
 * call, then many changes in one call.
 */
#include "util/positions.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/utf8.hpp"

namespace tavrik::util {
namespace {

// "é" 2 bytes, "中" 3 bytes, "😀" 4 bytes and 2 UTF-16 units.
const std::string kE = "\xC3\xA9";
const std::string kHan = "\xE4\xB8\xAD";
const std::string kSmile = "\xF0\x9F\x98\x80";

// One row of the position-to-offset table. The encoding is a name passed through
// position_encoding_named, so the naming rule is tested as well.
struct OffsetCase {
    const char* name;
    std::string text;
    uint32_t line;
    uint32_t character;
    const char* encoding;
    std::size_t offset;
};

// A character past its line clamps to the end of the line's content, and a line past the text
// gives the text's length. A position never lands inside a character.
TEST(PositionToOffset, ConvertsClampsAndNeverSplitsACharacter) {
    const std::string mixed = "a" + kE + kHan + kSmile + "b";  // bytes: a=0 é=1 中=3 😀=6 b=10
    // In UTF-16, a position between the two units of a pair moves after the pair: "a😀b" at unit 2
    // gives byte 5. In UTF-8, a column inside a character moves back to its start: "aé" at byte 2
    // gives byte 1. "UTF-8" in capitals is not recognised and counts as UTF-16.
    const OffsetCase cases[] = {
        {"empty text", "", 0, 0, "utf-16", 0},
        {"empty text far position", "", 9, 9, "utf-8", 0},
        {"utf16 after surrogate pair", "a" + kSmile + "b", 0, 3, "utf-16", 5},
        {"utf16 between surrogate units", "a" + kSmile + "b", 0, 2, "utf-16", 5},
        {"utf16 end of line", "a" + kSmile + "b", 0, 4, "utf-16", 6},
        {"utf16 every width", mixed, 0, 3, "utf-16", 6},
        {"utf16 beyond line", mixed, 0, 99, "utf-16", 11},
        {"utf8 on boundary", "a" + kE, 0, 1, "utf-8", 1},
        {"utf8 inside two byte char", "a" + kE, 0, 2, "utf-8", 1},
        {"utf8 end of line", "a" + kE, 0, 3, "utf-8", 3},
        {"utf8 inside three byte char", mixed, 0, 5, "utf-8", 3},
        {"utf8 inside four byte char", mixed, 0, 9, "utf-8", 6},
        {"utf8 last byte of four byte char", mixed, 0, 8, "utf-8", 6},
        {"cr lf ends the line", "x\r\ny", 0, 5, "utf-16", 1},
        {"cr lf utf8", "x\r\ny", 0, 5, "utf-8", 1},
        {"second line", "x\r\ny", 1, 0, "utf-16", 3},
        {"lone cr ends the line", "x\ry\rz", 1, 0, "utf-16", 2},
        {"lone cr line clamps before its break", "x\ryy\rz", 1, 9, "utf-8", 4},
        {"line after a lone cr", "x\ryy\rz", 2, 1, "utf-16", 6},
        {"cr then cr lf", "x\r\r\ny", 2, 0, "utf-8", 4},
        {"line beyond text", "ab\ncd", 5, 0, "utf-16", 5},
        {"character clamped to line end", "ab\ncd", 0, 99, "utf-8", 2},
        {"other names mean utf16", "a" + kSmile + "b", 0, 3, "UTF-8", 5},
        {"max character", "ab\ncd", 1, 0xFFFFFFFFu, "utf-8", 5},
        {"max line", "ab\ncd", 0xFFFFFFFFu, 0xFFFFFFFFu, "utf-16", 5},
        {"malformed byte is one unit", "\xFF" "a", 0, 1, "utf-16", 1},
        {"truncated sequence at line end", "\xE4\xB8\nz", 0, 1, "utf-8", 1},
        {"stray continuation bytes", "\x80\x80" "a", 0, 1, "utf-8", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the maximum line and the maximum character are fed in, so counting must not
        // overflow on their way to a clamp.
        EXPECT_EQ(position_to_offset(c.text, c.line, c.character, position_encoding_named(c.encoding)), c.offset);
    }
}

// One row of a column table. in and out are columns within one line: the position character for
// position_to_byte_column, and the byte column for byte_column_to_character.
struct ColumnCase {
    const char* name;
    std::string text;
    uint32_t line;
    uint32_t in;
    const char* encoding;
    uint32_t out;
};

// A line that does not exist leaves the column as given. The empty line after a final feed does
// exist, so there a column clamps to 0.
TEST(PositionToByteColumn, IsOffsetWithinLineOrUnchangedBeyondText) {
    const std::string line1 = "x\n" + kE + "abcd";
    const ColumnCase cases[] = {
        {"utf16 after e acute", line1, 1, 4, "utf-16", 5},
        {"utf16 beyond line", line1, 1, 40, "utf-16", 6},
        {"utf8 inside line", line1, 1, 4, "utf-8", 4},
        {"utf8 beyond line clamps", line1, 1, 40, "utf-8", 6},
        {"utf8 inside char moves to start", line1, 1, 1, "utf-8", 0},
        {"no such line", line1, 2, 7, "utf-16", 7},
        {"last line after final feed", "ab\n", 1, 3, "utf-8", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(position_to_byte_column(c.text, c.line, c.in, position_encoding_named(c.encoding)), c.out);
    }
}

// Counts, in the chosen unit, the characters wholly before the byte column. A column inside a
// character counts only what lies before that character.
TEST(ByteColumnToCharacter, CountsWholeCharactersBeforeTheColumn) {
    const std::string line1 = "x\n" + kE + "abcd";
    const std::string smile = "a" + kSmile + "b";
    const ColumnCase cases[] = {
        {"utf16 after e acute", line1, 1, 5, "utf-16", 4},
        {"utf16 inside e acute", line1, 1, 1, "utf-16", 0},
        {"utf16 beyond line counts whole line", line1, 1, 99, "utf-16", 5},
        {"utf16 after surrogate pair", smile, 0, 5, "utf-16", 3},
        {"utf16 inside four byte char", smile, 0, 3, "utf-16", 1},
        {"utf8 unchanged", line1, 1, 2, "utf-8", 2},
        {"utf8 inside char moves to start", smile, 0, 4, "utf-8", 1},
        {"utf8 beyond line unchanged", line1, 1, 99, "utf-8", 99},
        {"no such line", line1, 5, 3, "utf-16", 3},
        {"cr lf is no content", "ab\r\nc", 0, 9, "utf-16", 2},
        {"lone cr is no content", "ab\rc" + kE, 1, 9, "utf-16", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(byte_column_to_character(c.text, c.line, c.in, position_encoding_named(c.encoding)), c.out);
    }
}

// Builds a change with a range. A change whose range is nullopt replaces the whole text instead.
ContentChange edit(uint32_t l1, uint32_t c1, uint32_t l2, uint32_t c2, std::string text) {
    return {ClientRange{{l1, c1}, {l2, c2}}, std::move(text)};
}

// Changes apply one after another, each to the text the previous one left. A range whose end comes
// before its start inserts at its start. The input text is left as it was.
TEST(ApplyContentChanges, AppliesInOrderWithClampingAndReversedRanges) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<ContentChange> changes;
        const char* encoding;
        std::string expected;
    };
    // In "second change sees the first", "abc" becomes "xybc" when [0,1) is replaced by "xy". Then
    // [1,2), the "y", becomes "Z", giving "xZbc".
    const Case cases[] = {
        {"replace second line", "ab\ncd", {edit(1, 0, 1, 2, "X")}, "utf-16", "ab\nX"},
        {"both ends beyond text", "ab\ncd", {edit(5, 0, 7, 3, "!")}, "utf-16", "ab\ncd!"},
        {"end clamped to line", "ab\ncd", {edit(0, 1, 0, 99, "")}, "utf-16", "a\ncd"},
        {"reversed range inserts", "abc", {edit(0, 2, 0, 1, "X")}, "utf-16", "abXc"},
        {"second change sees the first", "abc", {edit(0, 0, 0, 1, "xy"), edit(0, 1, 0, 2, "Z")}, "utf-16",
         "xZbc"},
        {"full replacement then range", "old", {{std::nullopt, "new\ntext"}, edit(1, 0, 1, 4, "T")}, "utf-8",
         "new\nT"},
        {"utf8 range inside characters never splits", "a" + kHan + "b", {edit(0, 2, 0, 3, "X")}, "utf-8",
         "aX" + kHan + "b"},
        {"utf16 delete surrogate pair", "a" + kSmile + "b", {edit(0, 1, 0, 3, "")}, "utf-16", "ab"},
        {"no changes", "same", {}, "utf-16", "same"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = c.text;
        EXPECT_EQ(apply_content_changes(c.text, c.changes, position_encoding_named(c.encoding)), c.expected);
        // Comparing with the saved copy checks that the call left its input text as it was.
        EXPECT_EQ(c.text, original);
    }
}

// A reference model of one edit: the UTF-8 side works on bytes and steps back
// over continuation bytes; the UTF-16 side works on a UTF-16 copy of the text.
std::u16string to_utf16(const std::string& s) {
    // Decodes one character at a time with decode_utf8_char and advances by its length. A code
    // point above 0xFFFF becomes a surrogate pair: v = cp − 0x10000, then 0xD800 plus v's top ten
    // bits and 0xDC00 plus its bottom ten.
    std::u16string out;
    for (std::size_t pos = 0; pos < s.size();) {
        const Utf8Char c = decode_utf8_char(s, pos);
        pos += c.length;
        if (c.code_point > 0xFFFF) {
            const char32_t v = c.code_point - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c.code_point));
        }
    }
    return out;
}

std::string to_utf8(const std::u16string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A high surrogate is joined with the unit after it to rebuild the code point before
        // encoding.
        if (cp >= 0xD800 && cp < 0xDC00) cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        // UTF-8 by range: one byte below 0x80, two below 0x800, three below 0x10000, otherwise
        // four.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Lines end at "\r\n", "\n" or a lone "\r", found here one unit at a time.
template <class Str>
std::size_t reference_offset(const Str& text, ClientPosition p, bool utf8) {
    // Both "\n" and "\r" start a break. after_break then skips an LF that follows a CR, so CR LF
    // counts as one break.
    auto is_break = [&](std::size_t i) { return text[i] == '\n' || text[i] == '\r'; };
    auto after_break = [&](std::size_t i) {
        return text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1;
    };
    std::size_t start = 0;
    for (uint32_t i = 0; i < p.line; ++i) {
        std::size_t at = start;
        while (at < text.size() && !is_break(at)) ++at;
        // A line past the last break gives the text's length, matching the cases where a line past
        // the text gives the end.
        if (at == text.size()) return text.size();
        start = after_break(at);
    }
    std::size_t end = start;
    while (end < text.size() && !is_break(end)) ++end;
    // The character count is clamped to the end of the line's content, before its break.
    std::size_t pos = std::min<std::size_t>(start + p.character, end);
    // In UTF-8, a column on a continuation byte (10xxxxxx) steps back to its character's first
    // byte. In UTF-16, a position on a low surrogate moves forward past it, to after the pair.
    if (utf8) {
        while (pos > start && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    } else if (pos > start && pos < end && text[pos] >= 0xDC00 && text[pos] < 0xE000) {
        ++pos;  // between the two units of a pair: after the pair
    }
    return pos;
}

template <class Str>
Str reference_apply(Str text, const ContentChange& change, bool utf8, const Str& replacement) {
    const std::size_t start = reference_offset(text, change.range->start, utf8);
    // An end before the start is raised to the start, turning a reversed range into an insertion.
    const std::size_t end = std::max(start, reference_offset(text, change.range->end, utf8));
    return text.replace(start, end - start, replacement);
}

// For each encoding, runs 200 scripts of eight random single edits. Lines go up to 5 and columns
// up to 12, often past the text. After every edit, the text must match the model and still be
// valid UTF-8.
TEST(ApplyContentChanges, RandomEditScriptsMatchAReferenceModel) {
    // The alphabet has a lone "\r" and "\n", so CR LF pairs arise only when the two are drawn side
    // by side, and edits can split or join them.
    const std::string alphabet[] = {"a", "b", "\n", "\r", kE, kHan, kSmile};
    std::mt19937 rng(20240611);
    auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n)(rng); };
    auto random_text = [&](uint32_t max_chars) {
        std::string s;
        for (uint32_t i = pick(max_chars); i > 0; --i) s += alphabet[pick(std::size(alphabet) - 1)];
        return s;
    };
    for (const PositionEncoding encoding : {PositionEncoding::utf8, PositionEncoding::utf16}) {
        const bool utf8 = encoding == PositionEncoding::utf8;
        for (int script = 0; script < 200; ++script) {
            SCOPED_TRACE(std::string(position_encoding_name(encoding)) + " script " + std::to_string(script));
            std::string text = random_text(24);
            for (int step = 0; step < 8; ++step) {
                const ContentChange change = edit(pick(5), pick(12), pick(5), pick(12), random_text(4));
                std::string expected;
                if (utf8) {
                    expected = reference_apply(text, change, true, change.text);
                } else {
                    // The UTF-16 model edits a UTF-16 copy and converts back, so units are counted
                    // apart from the code under test.
                    expected = to_utf8(reference_apply(to_utf16(text), change, false, to_utf16(change.text)));
                }
                text = apply_content_changes(text, {change}, encoding);
                ASSERT_EQ(text, expected);
                ASSERT_TRUE(is_valid_utf8(text));
            }
        }
    }
}

// One message carries many changes, each against the text the ones before
// it left: walking forwards, backwards and at random through the text, with
// a full replacement among them now and then; and, over texts of thousands
// of lines, in no order at all, some spanning many lines or inserting whole
// pages, so that changes meet and cross every seam the text is kept in.
TEST(ApplyContentChanges, ManyChangesInOneMessageMatchTheReferenceOneByOne) {
    // This alphabet adds "\r\n" as one token, so pairs occur often and changes land on both of
    // their bytes.
    const std::string alphabet[] = {"a", "\n", "\r", "\r\n", kE, kHan, kSmile};
    std::mt19937 rng(7321);
    auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n)(rng); };
    auto random_text = [&](uint32_t max_chars) {
        std::string s;
        for (uint32_t i = pick(max_chars); i > 0; --i) s += alphabet[pick(std::size(alphabet) - 1)];
        return s;
    };
    enum class Walk { Forwards, Backwards, Anywhere, Scattered };
    struct Shape {
        Walk walk;
        int scripts;
        int steps;
        uint32_t text_chars;  // of the original text, at most
        uint32_t lines;       // the changes' lines, from 0 to this
    };
    // Forwards and Backwards move by at most one line per step, and Anywhere jumps within 12
    // lines. Scattered uses texts of up to 40000 tokens and changes across 12000 lines.
    const Shape shapes[] = {
        {Walk::Forwards, 60, 30, 60, 12},
        {Walk::Backwards, 60, 30, 60, 12},
        {Walk::Anywhere, 60, 30, 60, 12},
        {Walk::Scattered, 6, 300, 40000, 12000},
    };
    for (const PositionEncoding encoding : {PositionEncoding::utf8, PositionEncoding::utf16}) {
        const bool utf8 = encoding == PositionEncoding::utf8;
        for (const Shape& shape : shapes) {
            for (int script = 0; script < shape.scripts; ++script) {
                SCOPED_TRACE(std::string(position_encoding_name(encoding)) + " walk " +
                             std::to_string(static_cast<int>(shape.walk)) + " script " + std::to_string(script));
                const bool scattered = shape.walk == Walk::Scattered;
                const std::string original = random_text(shape.text_chars);
                std::string expected = original;
                std::vector<ContentChange> changes;
                uint32_t line = shape.walk == Walk::Backwards ? shape.lines : 0;
                for (int step = 0; step < shape.steps; ++step) {
                    // About one step in 16, or one in 151 when scattered, is a full replacement.
                    // Each one resets the model's text to the new one.
                    if (pick(scattered ? 150 : 15) == 0) {
                        changes.push_back({std::nullopt, random_text(scattered ? shape.text_chars : 20)});
                        expected = changes.back().text;
                        continue;
                    }
                    if (shape.walk == Walk::Forwards) line += pick(1);
                    if (shape.walk == Walk::Backwards && line > 0) line -= pick(1);
                    if (shape.walk == Walk::Anywhere || scattered) line = pick(shape.lines);
                    // One scattered change in 21 is wide: it may span up to 400 lines and insert
                    // up to 3000 tokens.
                    const bool wide = scattered && pick(20) == 0;
                    const uint32_t end_line = line + (wide ? pick(400) : pick(1));
                    const ContentChange change =
                        edit(line, pick(6), end_line, pick(6), random_text(wide ? 3000 : 3));
                    if (utf8) {
                        expected = reference_apply(expected, change, true, change.text);
                    } else {
                        expected =
                            to_utf8(reference_apply(to_utf16(expected), change, false, to_utf16(change.text)));
                    }
                    changes.push_back(change);
                }
                // All changes go in one call and are checked against the model, which applied them
                // one at a time.
                ASSERT_EQ(apply_content_changes(original, changes, encoding), expected);
            }
        }
    }
}

// The first four invalid cases have correct lead and continuation bit patterns. Rejecting them
// needs checks on the decoded value: overlong forms, surrogates and the upper limit.
TEST(Utf8, DecodesOnlyWellFormedSequences) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"ascii and every width", "a" + kE + kHan + kSmile, true},
        {"overlong two byte", "\xC0\xAF", false},
        {"overlong three byte", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated at end", "\xF0\x9F\x98", false},
        {"lone continuation", "\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
}

}  // namespace
}  // namespace tavrik::util
