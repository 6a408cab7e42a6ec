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

uint32_t byte_column_in_line(const std::optional<LineSpan>& span, uint32_t character, PositionEncoding encoding) {
    if (!span) return character;
    return saturate(character_to_line_bytes(span->content, character, encoding == PositionEncoding::utf8));
}

uint32_t character_in_line(const std::optional<LineSpan>& span, uint32_t byte_column, PositionEncoding encoding) {
    if (!span) return byte_column;
    const std::string_view content = span->content;
    if (encoding == PositionEncoding::utf8) {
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

PositionEncoding position_encoding_named(std::string_view name) {
    return name == "utf-8" ? PositionEncoding::utf8 : PositionEncoding::utf16;
}

std::string_view position_encoding_name(PositionEncoding encoding) {
    return encoding == PositionEncoding::utf8 ? "utf-8" : "utf-16";
}

std::size_t position_to_offset(std::string_view text, uint32_t line, uint32_t character,
                               PositionEncoding encoding) {
    const std::optional<LineSpan> span = find_line(text, line);
    if (!span) return text.size();
    return span->start + character_to_line_bytes(span->content, character, encoding == PositionEncoding::utf8);
}

uint32_t position_to_byte_column(std::string_view text, uint32_t line, uint32_t character,
                                 PositionEncoding encoding) {
    return byte_column_in_line(find_line(text, line), character, encoding);
}

uint32_t position_to_byte_column(const LineIndex& lines, uint32_t line, uint32_t character,
                                 PositionEncoding encoding) {
    return byte_column_in_line(find_line(lines, line), character, encoding);
}

uint32_t byte_column_to_character(std::string_view text, uint32_t line, uint32_t byte_column,
                                  PositionEncoding encoding) {
    return character_in_line(find_line(text, line), byte_column, encoding);
}

uint32_t byte_column_to_character(const LineIndex& lines, uint32_t line, uint32_t byte_column,
                                  PositionEncoding encoding) {
    return character_in_line(find_line(lines, line), byte_column, encoding);
}

namespace {

// A text being edited at one point, the gap: `head` holds the bytes before
// it, `tail` those after it in reverse, so moving the gap, deleting before
// it and inserting at it each cost the bytes they touch. Edits that follow
// one another through the text, forwards or backwards, cost the text once
// plus their own sizes, never a scan from the top per edit.
class GapText {
public:
    explicit GapText(std::string_view text) { replace_all(text); }

    void replace_all(std::string_view text) {
        head_.clear();
        starts_.assign(1, 0);
        tail_.assign(text.rbegin(), text.rend());
    }

    // Moves the gap to the client position and returns its byte offset, as
    // position_to_offset does for the whole text.
    std::size_t move_to(uint32_t line, uint32_t character, bool utf8) {
        if (!move_to_line_start(line)) return head_.size();
        const std::size_t line_start = head_.size();
        if (utf8) {
            uint32_t taken = 0;
            while (taken < character && !at_line_end()) {
                forward();
                ++taken;
            }
            if (!at_line_end()) {
                // Inside the line: a byte inside a character names its start.
                const std::size_t before = std::min<std::size_t>(head_.size() - line_start, 3);
                std::string window = head_.substr(head_.size() - before);
                window += peek_in_line();
                const std::size_t snapped = snap_to_char_start(window, before);
                for (std::size_t i = snapped; i < before; ++i) backward();
            }
        } else {
            uint64_t units = 0;
            while (units < character && !at_line_end()) {
                const Utf8Char c = decode_utf8_char(peek_in_line(), 0);
                for (uint8_t i = 0; i < c.length; ++i) forward();
                units += utf16_units(c);
            }
        }
        return head_.size();
    }

    void move_to_offset(std::size_t offset) {
        while (head_.size() > offset) backward();
        while (head_.size() < offset && !tail_.empty()) forward();
    }

    // Deletes the `count` bytes before the gap.
    void erase_before(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) pop_head();
    }

    void insert(std::string_view text) {
        for (const char c : text) push_head(c);
    }

    std::string text() && {
        head_.append(tail_.rbegin(), tail_.rend());
        return std::move(head_);
    }

private:
    // Line starts within `head_` are kept as if `head_` were the whole text:
    // a "\r" at its end counts as a line break even when the next byte,
    // still in `tail_`, is the "\n" that makes the two one break.
    void push_head(char c) {
        if (c == '\n' && !head_.empty() && head_.back() == '\r') {
            starts_.back() = head_.size() + 1;
        } else if (c == '\n' || c == '\r') {
            starts_.push_back(head_.size() + 1);
        }
        head_.push_back(c);
    }

    char pop_head() {
        const char c = head_.back();
        head_.pop_back();
        if (starts_.back() == head_.size() + 1) starts_.pop_back();
        if (c == '\n' && !head_.empty() && head_.back() == '\r') starts_.push_back(head_.size());
        return c;
    }

    void forward() {
        push_head(tail_.back());
        tail_.pop_back();
    }

    void backward() { tail_.push_back(pop_head()); }

    bool at_line_end() const { return tail_.empty() || tail_.back() == '\n' || tail_.back() == '\r'; }

    // Up to four bytes after the gap, ending at the line's end.
    std::string peek_in_line() const {
        std::string bytes;
        for (std::size_t i = 0; i < 4 && i < tail_.size(); ++i) {
            const char c = tail_[tail_.size() - 1 - i];
            if (c == '\n' || c == '\r') break;
            bytes.push_back(c);
        }
        return bytes;
    }

    // Moves the gap to the start of `line`; false, with the gap at the end,
    // when the text has no such line.
    bool move_to_line_start(uint32_t line) {
        settle();
        if (line < starts_.size()) {
            move_to_offset(starts_[line]);
            return true;
        }
        while (starts_.size() <= line && !tail_.empty()) forward();
        settle();
        return line < starts_.size();
    }

    // A "\r" before the gap with a "\n" after it: the gap joins the break.
    void settle() {
        if (!head_.empty() && head_.back() == '\r' && !tail_.empty() && tail_.back() == '\n') forward();
    }

    std::string head_;
    std::vector<std::size_t> starts_;  // where each line of `head_` starts
    std::string tail_;
};

}  // namespace

std::string apply_content_changes(std::string_view text, const std::vector<ContentChange>& changes,
                                  PositionEncoding encoding) {
    const bool utf8 = encoding == PositionEncoding::utf8;
    GapText result(text);
    for (const ContentChange& change : changes) {
        if (!change.range) {
            result.replace_all(change.text);
            continue;
        }
        const ClientRange& r = *change.range;
        const std::size_t start = result.move_to(r.start.line, r.start.character, utf8);
        const std::size_t end = result.move_to(r.end.line, r.end.character, utf8);
        if (end > start) {
            result.erase_before(end - start);
        } else {
            result.move_to_offset(start);
        }
        result.insert(change.text);
    }
    return std::move(result).text();
}

}  // namespace tavrik::util
