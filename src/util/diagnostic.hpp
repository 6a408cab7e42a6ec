// The finding of the analysis everywhere: the LSP Diagnostic as the rules
// build it. Positions are byte columns; the server writes them in the
// client's units as it sends them.
#pragma once

#include <string>
#include <vector>

#include "util/ranges.hpp"

namespace tavrik {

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
