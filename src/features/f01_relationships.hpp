// The relationship rules of the first model rule set: targets, back_populates
// pairs, uselist against the annotation, foreign keys behind scalar
// relationships, and cascade options.
#pragma once

#include <vector>

#include "index/index.hpp"
#include "util/diagnostic.hpp"

namespace tavrik::features::f01 {

// Appends the diagnostics of the model's relationships, one full pass over
// its `relationships` per rule, in the rules' fixed order.
void check_relationships(const ModelInfo& model, const WorkspaceIndex& index, std::vector<Diagnostic>& out);

}  // namespace tavrik::features::f01
