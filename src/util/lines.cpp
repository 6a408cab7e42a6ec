#include "util/lines.hpp"

#include <algorithm>

namespace tavrik::util {

namespace {

// The line that begins at `start`; none at the text's end, since the empty
// text has no line and a final line ending opens none.
std::optional<TextLine> line_from(std::string_view text, std::size_t start) {
    if (start >= text.size()) return std::nullopt;
    const std::optional<LineBreak> end = next_line_break(text, start);
    const std::size_t stop = end ? end->offset : text.size();
    return TextLine{start, text.substr(start, stop - start)};
}

}  // namespace

std::optional<LineBreak> next_line_break(std::string_view text, std::size_t from) {
    // Both bytes are searched window by window: a search for either byte at
    // once is far slower on long texts, and searching the whole rest of the
    // text for one kind of break would make a text with only the other kind
    // cost a pass per line.
    constexpr std::size_t kWindow = 4096;
    for (std::size_t start = from; start < text.size(); start += kWindow) {
        const std::string_view window = text.substr(start, kWindow);
        const std::size_t feed = window.find('\n');
        const std::size_t carriage = window.substr(0, feed).find('\r');
        if (carriage != std::string_view::npos) {
            const std::size_t at = start + carriage;
            const bool crlf = at + 1 < text.size() && text[at + 1] == '\n';
            return LineBreak{at, crlf ? 2u : 1u};
        }
        if (feed != std::string_view::npos) return LineBreak{start + feed, 1};
    }
    return std::nullopt;
}

bool has_lone_carriage_return(std::string_view text) {
    for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
        if (at + 1 == text.size() || text[at + 1] != '\n') return true;
    }
    return false;
}

std::string lone_carriage_returns_as_line_feeds(std::string_view text) {
    std::string out(text);
    for (std::size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1)) {
        if (at + 1 == out.size() || out[at + 1] != '\n') out[at] = '\n';
    }
    return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::optional<LineBreak> end = next_line_break(text, start);
        if (!end) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end->offset - start));
        start = end->offset + end->length;
    }
    return lines;
}

std::optional<std::size_t> line_start(std::string_view text, uint32_t line) {
    std::size_t start = 0;
    for (uint32_t row = 0; row < line; ++row) {
        const std::optional<LineBreak> end = next_line_break(text, start);
        if (!end) return std::nullopt;
        start = end->offset + end->length;
    }
    return start;
}

std::optional<TextLine> text_line(std::string_view text, uint32_t line) {
    const std::optional<std::size_t> start = line_start(text, line);
    if (!start) return std::nullopt;
    return line_from(text, *start);
}

std::size_t clamped_offset(std::string_view text, uint32_t line, uint32_t byte_column) {
    const std::optional<std::size_t> start = line_start(text, line);
    if (!start) return text.size();
    const std::optional<LineBreak> end = next_line_break(text, *start);
    const std::size_t stop = end ? end->offset : text.size();
    return *start + std::min<std::size_t>(byte_column, stop - *start);
}

LineIndex::LineIndex(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::optional<LineBreak> end = next_line_break(text, 0); end;
         end = next_line_break(text, starts_.back())) {
        starts_.push_back(end->offset + end->length);
    }
}

std::optional<std::size_t> LineIndex::line_start(uint32_t line) const {
    if (line >= starts_.size()) return std::nullopt;
    return starts_[line];
}

std::optional<TextLine> LineIndex::text_line(uint32_t line) const {
    const std::optional<std::size_t> start = line_start(line);
    if (!start) return std::nullopt;
    return line_from(text_, *start);
}

}  // namespace tavrik::util
