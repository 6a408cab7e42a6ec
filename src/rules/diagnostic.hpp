// The finding of the analysis everywhere: the LSP Diagnostic as the rules
// build it. Positions are byte columns until the server converts a copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parsing/records.hpp"

namespace tavrik {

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

enum class Severity : int { Error = 1, Warning = 2, Information = 3, Hint = 4 };

struct Diagnostic {
    Range range;
    Severity severity = Severity::Warning;
    std::string code;  // nine characters, e.g. "TVRK-W101"
    std::string source = "tavrik";
    std::string message;
    std::vector<int> tags;  // empty means absent; [2] marks deprecated usage

    bool operator==(const Diagnostic&) const = default;
};

}  // namespace tavrik
