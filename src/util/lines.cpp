#include "util/lines.hpp"

namespace tavrik::util {

std::optional<std::size_t> line_start(std::string_view text, uint32_t line) {
    std::size_t start = 0;
    for (uint32_t row = 0; row < line; ++row) {
        const std::size_t newline = text.find('\n', start);
        if (newline == std::string_view::npos) return std::nullopt;
        start = newline + 1;
    }
    return start;
}

std::optional<TextLine> text_line(std::string_view text, uint32_t line) {
    const std::optional<std::size_t> found = line_start(text, line);
    if (!found) return std::nullopt;
    const std::size_t start = *found;
    // The empty text has no line, and a final "\n" opens none.
    if (start >= text.size()) return std::nullopt;
    std::size_t end = text.find('\n', start);
    const bool ended_by_newline = end != std::string_view::npos;
    if (!ended_by_newline) end = text.size();
    if (ended_by_newline && end > start && text[end - 1] == '\r') --end;
    return TextLine{start, text.substr(start, end - start)};
}

}  // namespace tavrik::util
