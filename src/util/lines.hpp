// One line of a text as the editor and the reports show it: lines are
// separated by "\n", a "\r" before the "\n" is not part of the line, and a
// final "\n" opens no further line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrik::util {

struct TextLine {
    std::size_t start = 0;  // byte offset of the line's first byte in the text
    std::string_view text;  // the line without its line ending
};

// The offset just after the `line`th "\n" of `text` (0 for line 0), or none
// when the text has fewer line feeds.
std::optional<std::size_t> line_start(std::string_view text, uint32_t line);

// Line `line` (from 0) of `text`, or none when the text has no such line.
std::optional<TextLine> text_line(std::string_view text, uint32_t line);

}  // namespace tavrik::util
