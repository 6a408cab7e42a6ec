// The completion item sources: each turns a fixed table or what the index
// knows of models, columns and tables into items filtered by what is typed.
// Every source gives none rather than an empty list.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "features/completion.hpp"
#include "index/index.hpp"

namespace tavrik::features {

using CompletionItems = std::optional<std::vector<CompletionItem>>;

// The 14 Alembic operations, unfiltered.
CompletionItems collect_alembic_op_items();

// "table.attribute" of every column of every model with a table name.
CompletionItems complete_foreign_key_targets(const WorkspaceIndex& index, std::string_view prefix);

CompletionItems complete_lazy_values(std::string_view prefix);

// Filtered by the last comma-separated token of `prefix`.
CompletionItems complete_cascade_values(std::string_view prefix);

// The relationships of model `target`.
CompletionItems complete_back_populates(const WorkspaceIndex& index, const std::string& target,
                                        std::string_view prefix);

// Every model name.
CompletionItems complete_relationship_targets(const WorkspaceIndex& index, std::string_view prefix);

// The item for one table name, or none when the prefix filters it out.
std::optional<CompletionItem> next_table_name_item(std::string_view table, std::string_view prefix);

// Every table name.
CompletionItems complete_table_names(const WorkspaceIndex& index, std::string_view prefix);

// The attribute names of `model`'s columns.
CompletionItems collect_column_name_items(const ModelInfo& model, std::string_view prefix);

// The columns of the model whose class encloses `cursor`.
CompletionItems complete_table_arg_columns(const WorkspaceIndex& index, TSNode cursor, std::string_view text,
                                           std::string_view prefix);

CompletionItems complete_relationship_keywords(std::string_view prefix);
CompletionItems complete_column_keywords(std::string_view prefix);

// The columns, then the relationships, of model `model_name` as keywords.
CompletionItems complete_constructor_keywords(const WorkspaceIndex& index, const std::string& model_name,
                                              std::string_view prefix);

// The snippets allowed in the scope whose match key or label starts with
// `prefix`.
CompletionItems collect_snippet_items(std::string_view prefix, bool in_class_body);

}  // namespace tavrik::features
