// Lines of a text as Python, the editor protocol and the reports count them:
// "\r\n", "\n" and a lone "\r" each end a line and are not part of it, and a
// final line break opens no further line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik::util {

struct LineBreak {
    std::size_t offset = 0;  // byte offset of the break's first byte
    std::size_t length = 0;  // 2 for "\r\n", 1 for "\n" or a lone "\r"
};

// The first line break at or after byte `from`, or none. Every other
// function of this module splits lines with this one.
std::optional<LineBreak> next_line_break(std::string_view text, std::size_t from);

// Whether `text` holds a "\r" that no "\n" follows.
bool has_lone_carriage_return(std::string_view text);

// `text` with each lone "\r" turned into "\n": the same length and byte
// offsets, with rows counted by line feeds alone, as the parser counts them.
std::string lone_carriage_returns_as_line_feeds(std::string_view text);

struct TextLine {
    std::size_t start = 0;  // byte offset of the line's first byte in the text
    std::string_view text;  // the line without its line break
};

// Every line of `text`, without its line break.
std::vector<std::string_view> split_lines(std::string_view text);

// The offset just after the `line`th line break of `text` (0 for line 0), or
// none when the text has fewer line breaks.
std::optional<std::size_t> line_start(std::string_view text, uint32_t line);

// Line `line` (from 0) of `text`, or none when the text has no such line.
std::optional<TextLine> text_line(std::string_view text, uint32_t line);

// The byte offset of (line, byte column): a column past the end of its line
// means the line's end (before its break), a line past the last one the end
// of the text.
std::size_t clamped_offset(std::string_view text, uint32_t line, uint32_t byte_column);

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
