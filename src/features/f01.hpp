// The first model rule set: table names, duplicate and unknown columns,
// nullability, foreign keys, relationships and the cycle search.
#pragma once

#include <vector>

#include "index/index.hpp"
#include "rules/diagnostic.hpp"

namespace tavrik::features::f01 {

std::vector<Diagnostic> compute_model_diagnostics(const std::vector<ModelInfo>& models, const WorkspaceIndex& index);

}  // namespace tavrik::features::f01
