// Source ranges in their two shapes: NodeRange as tree-sitter reports a node,
// and the protocol-shaped Position and Range that diagnostics carry.
#pragma once

#include <cstdint>

namespace tavrik {

// A source range as tree-sitter reports it: rows from 0, columns in bytes of
// the UTF-8 line from 0, end exclusive.
struct NodeRange {
    uint32_t start_row = 0;
    uint32_t start_column = 0;
    uint32_t end_row = 0;
    uint32_t end_column = 0;

    bool operator==(const NodeRange&) const = default;
};

struct Position {
    uint32_t line = 0;
    uint32_t character = 0;  // a byte column inside the analysis

    bool operator==(const Position&) const = default;
    auto operator<=>(const Position&) const = default;
};

struct Range {
    Position start;
    Position end;

    bool operator==(const Range&) const = default;

    static Range from(const NodeRange& r) {
        return {{r.start_row, r.start_column}, {r.end_row, r.end_column}};
    }
};

}  // namespace tavrik
