// One line of a text as the editor and the reports show it: lines are
// separated by "\n", a "\r" before the "\n" is not part of the line, and a
// final "\n" opens no further line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrik::util {

struct TextLine {
    std::size_t start = 0;  // byte offset of the line's first byte in the text
    std::string_view text;  // the line without its line ending
};

// A line ending: the bytes from `at` up to `next` end one line, and the next
// line starts at `next`.
struct LineBreak {
    std::size_t at = 0;
    std::size_t next = 0;
};

// The line ending of the line that starts at `from`: a "\n", together with a
// "\r" right before it. None when that line is the last. Every reading of
// lines in this file rests on this one rule.
std::optional<LineBreak> next_line_break(std::string_view text, std::size_t from);

// The offset just after the `line`th line ending of `text` (0 for line 0),
// or none when the text has fewer line endings.
std::optional<std::size_t> line_start(std::string_view text, uint32_t line);

// Line `line` (from 0) of `text`, or none when the text has no such line.
std::optional<TextLine> text_line(std::string_view text, uint32_t line);

// The start of every line of one text, found in a single pass, for callers
// that look up many lines of a text that does not change meanwhile: each
// lookup then costs the length of its own line, never a scan from the top.
// The index views the text, which must outlive it.
class LineIndex {
public:
    explicit LineIndex(std::string_view text);

    std::string_view text() const { return text_; }

    // The same answers as the functions above for the viewed text.
    std::optional<std::size_t> line_start(uint32_t line) const;
    std::optional<TextLine> text_line(uint32_t line) const;

private:
    std::string_view text_;
    std::vector<std::size_t> starts_;  // starts_[n]: where line n starts, one entry per line ending plus line 0
};

}  // namespace tavrik::util
