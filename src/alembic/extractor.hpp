// Migration extraction: an Alembic script's revision, down revision, message
// and the `op.` calls of its upgrade and downgrade functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "parsing/records.hpp"
#include "parsing/syntax_tree.hpp"

namespace tavrik::alembic {

std::optional<MigrationInfo> extract_migration(std::string_view source, const SyntaxTree& tree);

// Appends the `op.<name>(...)` calls found under a function body or statement:
// statements in order, entering blocks and the bodies of `if`, `try` and
// `with` statements (not their other clauses or headers).
void collect_migration_ops(TSNode node, std::string_view source, std::vector<MigrationOp>& ops);

// A string literal's text without its quotes (the rule of string literals
// everywhere in extraction).
std::string unquote_migration_string(std::string_view text);

}  // namespace tavrik::alembic
