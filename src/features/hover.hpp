// Hover: the Markdown card about what the cursor is on among the models of
// the workspace index (relationship strings, foreign-key targets, columns,
// relationships, model names), read from the index without reparsing.
#pragma once

#include <optional>
#include <string>

#include "index/index.hpp"
#include "util/diagnostic.hpp"

namespace tavrik::features {

struct HoverCard {
    std::string markdown;  // the card, ready to show
    Range range;           // rows and byte columns of the hovered text
};

// The card for what lies under `pos` in the document `uri`, or nothing.
// `pos.character` is a byte column of the UTF-8 line; the handler converts
// encodings at the boundary, in both directions.
std::optional<HoverCard> compute_hover(const WorkspaceIndex& index, const std::string& uri, Position pos);

}  // namespace tavrik::features
