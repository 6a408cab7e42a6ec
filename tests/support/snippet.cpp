/*
 * Walks the marked text once and copies every byte that is not a marker into the cleaned text,
 * counting a row and a byte column as it goes. Each marker therefore records the position it sits
 * at in the cleaned text. A stack of open ranges pairs each » with the nearest unclosed «, which
 * is what allows ranges to nest.
 */
#include "snippet.hpp"

#include <stdexcept>

namespace tavrik::testing {

namespace {

constexpr std::string_view range_open = "\u00ab";   // «
constexpr std::string_view range_close = "\u00bb";  // »
constexpr std::string_view point_mark = "\u2038";   // ‸

}  // namespace

Snippet parse_snippet(std::string_view marked) {
    Snippet out;
    std::vector<size_t> open;  // indexes into out.ranges of unclosed ranges
    uint32_t row = 0;
    uint32_t column = 0;
    size_t i = 0;
    while (i < marked.size()) {
        const std::string_view rest = marked.substr(i);
        if (rest.starts_with(range_open)) {
            open.push_back(out.ranges.size());
            // A new range starts empty at the current position. Its end is filled in when the
            // matching » arrives, so ranges stay in the order of their opening markers.
            out.ranges.push_back(NodeRange{row, column, row, column});
            i += range_open.size();
        } else if (rest.starts_with(range_close)) {
            if (open.empty()) throw std::invalid_argument("snippet: » without «");
            NodeRange& range = out.ranges[open.back()];
            open.pop_back();
            range.end_row = row;
            range.end_column = column;
            i += range_close.size();
        } else if (rest.starts_with(point_mark)) {
            out.points.push_back(SnippetPoint{row, column});
            i += point_mark.size();
        } else {
            // Columns count bytes, so a two-byte character moves the column on by two.
            const char c = marked[i++];
            out.text.push_back(c);
            if (c == '\n') {
                ++row;
                column = 0;
            } else {
                ++column;
            }
        }
    }
    // Any index left on the stack is a « that never got its ».
    if (!open.empty()) throw std::invalid_argument("snippet: « without »");
    return out;
}

}  // namespace tavrik::testing
