// Inlay hints: where each foreign key and relationship of a model file points,
// shown at the end of its statement.
#pragma once

#include <string>
#include <vector>

#include "index/index.hpp"
#include "util/diagnostic.hpp"

namespace tavrik::features {

// The protocol's InlayHintKind for a type annotation.
inline constexpr int kTypeInlayHintKind = 1;

struct InlayHint {
    Position position;  // byte column of the document's stored text
    std::string label;
    int kind = kTypeInlayHintKind;
    std::string tooltip;  // plain text
    bool padding_left = true;

    bool operator==(const InlayHint&) const = default;
};

// The hints of the statements of `uri` that start on a line from the start
// line to the end line of `requested` (both included; its characters are not
// read). In model order, each model's columns before its relationships.
std::vector<InlayHint> compute_inlay_hints(const WorkspaceIndex& index, const std::string& uri, const Range& requested);

}  // namespace tavrik::features
