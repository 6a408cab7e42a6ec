// The model and migration rules. Each returns one file's diagnostics and
// never writes to the index.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "index/index.hpp"
#include "rules/diagnostic.hpp"

namespace tavrik::rules {

// The second model rule set (primary keys, constraint names, defaults, time
// zones, foreign-key ambiguity, loading strategies, legacy usage).
std::vector<Diagnostic> check_model_rules(const std::vector<ModelInfo>& models, const WorkspaceIndex& index);

std::set<std::string> compute_migration_heads(const WorkspaceIndex& index);
std::vector<Diagnostic> check_migration_rules(const MigrationInfo& migration, const WorkspaceIndex& index,
                                              const std::set<std::string>& heads);

// The broken-chain step for one down-revision text: appends a diagnostic to
// `out` when no indexed migration declares `down_revision` as its revision.
// It sits at `range` when given, else at the zero range.
void check_down_revision(const std::string& down_revision, const WorkspaceIndex& index,
                         const std::optional<NodeRange>& range, std::vector<Diagnostic>& out);

}  // namespace tavrik::rules
