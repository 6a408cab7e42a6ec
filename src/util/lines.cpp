#include "util/lines.hpp"

#include <algorithm>

namespace tavrik::util {

std::optional<LineBreak> next_line_break(std::string_view text, std::size_t from) {
    if (from >= text.size()) return std::nullopt;
    // Two single-byte searches, the second only up to the first line feed,
    // scan each byte at most twice; a search for either byte at once is far
    // slower on long texts.
    const std::size_t feed = std::min(text.find('\n', from), text.size());
    const std::size_t carriage = text.substr(0, feed).find('\r', from);
    if (carriage != std::string_view::npos) {
        const bool crlf = carriage + 1 == feed && feed < text.size();
        return LineBreak{carriage, crlf ? 2u : 1u};
    }
    if (feed == text.size()) return std::nullopt;
    return LineBreak{feed, 1};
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
    const std::optional<std::size_t> found = line_start(text, line);
    if (!found) return std::nullopt;
    const std::size_t start = *found;
    // The empty text has no line, and a final line break opens none.
    if (start >= text.size()) return std::nullopt;
    const std::optional<LineBreak> end = next_line_break(text, start);
    const std::size_t stop = end ? end->offset : text.size();
    return TextLine{start, text.substr(start, stop - start)};
}

std::size_t clamped_offset(std::string_view text, uint32_t line, uint32_t byte_column) {
    const std::optional<std::size_t> start = line_start(text, line);
    if (!start) return text.size();
    const std::optional<LineBreak> end = next_line_break(text, *start);
    const std::size_t stop = end ? end->offset : text.size();
    return *start + std::min<std::size_t>(byte_column, stop - *start);
}

}  // namespace tavrik::util
