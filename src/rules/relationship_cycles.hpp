// The relationship cycle search: a graph of one file's models joined by
// their one-way relationships, searched depth first.
#pragma once

#include <vector>

#include "parsing/records.hpp"

namespace tavrik::rules {

// Every relationship that lies on a cycle of three or more of these models.
// Edges are relationships known to lack back_populates (see
// may_pass_back_populates) whose target is a model of the same list;
// relationships to other files are never edges.
std::vector<NodeRange> relationship_cycle_ranges(const std::vector<ModelInfo>& models);

}  // namespace tavrik::rules
