// Python snippets with markers for test expectations: «...» marks a range and
// ‸ a point. Markers cannot occur in the Python under test, and are removed
// before parsing; positions are rows from 0 and byte columns of the cleaned
// text, as tree-sitter reports them. tests/ is not an include directory:
// include it as "../support/snippet.hpp".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/records.hpp"

namespace tavrik::testing {

struct SnippetPoint {
    uint32_t row = 0;
    uint32_t column = 0;

    bool operator==(const SnippetPoint&) const = default;
};

struct Snippet {
    std::string text;                 // the Python text, markers removed
    std::vector<NodeRange> ranges;    // one per «...», in the order of the opening markers (nesting allowed)
    std::vector<SnippetPoint> points;  // one per ‸, in text order
};

// Strips the markers. An unbalanced marker is a mistake in the test and
// throws std::invalid_argument.
Snippet parse_snippet(std::string_view marked);

}  // namespace tavrik::testing
