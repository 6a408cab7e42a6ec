// Source ranges in their shapes: NodeRange as tree-sitter reports a node, the
// protocol-shaped Position and Range in byte columns that the analysis and
// its diagnostics use, and ClientPosition and ClientRange as the client
// counts, which only the server's boundary holds: what arrives becomes byte
// columns there, and what goes out becomes client units there.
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

// A position as the client counts it: `character` counts in the negotiated
// encoding (util::PositionEncoding), so it is a byte column only by chance;
// util/positions.hpp converts.
struct ClientPosition {
    uint32_t line = 0;
    uint32_t character = 0;

    bool operator==(const ClientPosition&) const = default;
};

struct ClientRange {
    ClientPosition start;
    ClientPosition end;

    bool operator==(const ClientRange&) const = default;
};

}  // namespace tavrik
