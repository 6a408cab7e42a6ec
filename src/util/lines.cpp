#include "util/lines.hpp"

namespace tavrik::util {

namespace {

// The line that begins at `start`; none at the text's end, since the empty
// text has no line and a final line ending opens none.
std::optional<TextLine> line_from(std::string_view text, std::size_t start) {
    if (start >= text.size()) return std::nullopt;
    const std::optional<LineBreak> end = next_line_break(text, start);
    const std::size_t stop = end ? end->at : text.size();
    return TextLine{start, text.substr(start, stop - start)};
}

}  // namespace

std::optional<LineBreak> next_line_break(std::string_view text, std::size_t from) {
    const std::size_t feed = text.find('\n', from);
    if (feed == std::string_view::npos) return std::nullopt;
    const bool after_return = feed > from && text[feed - 1] == '\r';
    return LineBreak{after_return ? feed - 1 : feed, feed + 1};
}

std::optional<std::size_t> line_start(std::string_view text, uint32_t line) {
    std::size_t start = 0;
    for (uint32_t row = 0; row < line; ++row) {
        const std::optional<LineBreak> end = next_line_break(text, start);
        if (!end) return std::nullopt;
        start = end->next;
    }
    return start;
}

std::optional<TextLine> text_line(std::string_view text, uint32_t line) {
    const std::optional<std::size_t> start = line_start(text, line);
    if (!start) return std::nullopt;
    return line_from(text, *start);
}

LineIndex::LineIndex(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::optional<LineBreak> end = next_line_break(text, 0); end; end = next_line_break(text, end->next)) {
        starts_.push_back(end->next);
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
