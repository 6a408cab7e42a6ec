// The first model rule set: table names, duplicate and unknown columns,
// nullability, foreign keys, relationships and the cycle search.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "index/index.hpp"
#include "util/diagnostic.hpp"

namespace tavrik::features::f01 {

// Table name to the classes that declare it, across every indexed file, in
// the order indexed.
using TableNameMap = std::unordered_map<std::string, std::vector<std::string>>;

TableNameMap build_table_name_map(const WorkspaceIndex& index);

// Only the entries of the tables that `models` declare, which is all that
// their rules read: checking one document needs no map of the workspace.
TableNameMap build_table_name_map(const WorkspaceIndex& index, const std::vector<ModelInfo>& models);

std::vector<Diagnostic> compute_model_diagnostics(const std::vector<ModelInfo>& models, const WorkspaceIndex& index);

// The same, with the table-name map of the current index built beforehand:
// a scan that checks every file of an index it no longer changes builds the
// map once instead of once per file.
std::vector<Diagnostic> compute_model_diagnostics(const std::vector<ModelInfo>& models, const WorkspaceIndex& index,
                                                  const TableNameMap& tables);

}  // namespace tavrik::features::f01
