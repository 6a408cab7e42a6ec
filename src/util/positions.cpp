#include "util/positions.hpp"

#include <algorithm>
#include <limits>

#include "util/utf8.hpp"

namespace tavrik::util {

namespace {

// A line as the positions see it: its content, without its line break.
struct LineSpan {
    std::size_t start = 0;
    std::string_view content;
};

std::optional<LineSpan> line_span(std::string_view text, std::optional<std::size_t> start) {
    if (!start) return std::nullopt;
    const std::optional<LineBreak> end = next_line_break(text, *start);
    const std::size_t stop = end ? end->offset : text.size();
    return LineSpan{*start, text.substr(*start, stop - *start)};
}

// Scans from the start of the text: no line table is kept, because the text
// changes between calls.
std::optional<LineSpan> find_line(std::string_view text, uint32_t line) {
    return line_span(text, line_start(text, line));
}

std::optional<LineSpan> find_line(const LineIndex& lines, uint32_t line) {
    return line_span(lines.text(), lines.line_start(line));
}

// Bytes of `line` before the client character, never past the line's end.
std::size_t character_to_line_bytes(std::string_view line, uint32_t character, bool utf8) {
    if (utf8) {
        const std::size_t pos = std::min<std::size_t>(character, line.size());
        return pos == line.size() ? pos : snap_to_char_start(line, pos);
    }
    std::size_t pos = 0;
    uint64_t units = 0;
    while (pos < line.size() && units < character) {
        const Utf8Char c = decode_utf8_char(line, pos);
        pos += c.length;
        units += utf16_units(c);
    }
    return pos;
}

uint32_t saturate(std::size_t n) {
    return static_cast<uint32_t>(std::min<std::size_t>(n, std::numeric_limits<uint32_t>::max()));
}

uint32_t byte_column_in_line(const std::optional<LineSpan>& span, uint32_t character, std::string_view encoding) {
    if (!span) return character;
    return saturate(character_to_line_bytes(span->content, character, is_utf8_encoding(encoding)));
}

uint32_t character_in_line(const std::optional<LineSpan>& span, uint32_t byte_column, std::string_view encoding) {
    if (!span) return byte_column;
    const std::string_view content = span->content;
    if (is_utf8_encoding(encoding)) {
        // Beyond the line the number passes as it is; inside, a column that
        // splits a character names that character's start.
        if (byte_column >= content.size()) return byte_column;
        return saturate(snap_to_char_start(content, byte_column));
    }
    std::size_t pos = 0;
    uint64_t units = 0;
    while (pos < content.size()) {
        const Utf8Char c = decode_utf8_char(content, pos);
        if (pos + c.length > byte_column) break;
        pos += c.length;
        units += utf16_units(c);
    }
    return saturate(units);
}

}  // namespace

bool is_utf8_encoding(std::string_view encoding) { return encoding == "utf-8"; }

std::size_t position_to_offset(std::string_view text, uint32_t line, uint32_t character,
                               std::string_view encoding) {
    const std::optional<LineSpan> span = find_line(text, line);
    if (!span) return text.size();
    return span->start + character_to_line_bytes(span->content, character, is_utf8_encoding(encoding));
}

uint32_t position_to_byte_column(std::string_view text, uint32_t line, uint32_t character,
                                 std::string_view encoding) {
    return byte_column_in_line(find_line(text, line), character, encoding);
}

uint32_t position_to_byte_column(const LineIndex& lines, uint32_t line, uint32_t character,
                                 std::string_view encoding) {
    return byte_column_in_line(find_line(lines, line), character, encoding);
}

uint32_t byte_column_to_character(std::string_view text, uint32_t line, uint32_t byte_column,
                                  std::string_view encoding) {
    return character_in_line(find_line(text, line), byte_column, encoding);
}

uint32_t byte_column_to_character(const LineIndex& lines, uint32_t line, uint32_t byte_column,
                                  std::string_view encoding) {
    return character_in_line(find_line(lines, line), byte_column, encoding);
}

std::string apply_content_changes(std::string_view text, const std::vector<ContentChange>& changes,
                                  std::string_view encoding) {
    std::string result(text);
    for (const ContentChange& change : changes) {
        if (!change.range) {
            result = change.text;
            continue;
        }
        const ClientRange& r = *change.range;
        const std::size_t start = position_to_offset(result, r.start.line, r.start.character, encoding);
        const std::size_t end =
            std::max(start, position_to_offset(result, r.end.line, r.end.character, encoding));
        result.replace(start, end - start, change.text);
    }
    return result;
}

}  // namespace tavrik::util
