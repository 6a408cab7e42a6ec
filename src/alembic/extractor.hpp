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

// The script's revision names, message and operations: none when it assigns
// no string revision and makes no `op.` call.
std::optional<MigrationInfo> extract_migration(std::string_view source, const SyntaxTree& tree);

// Whether the text names alembic's import ("from alembic", "import alembic")
// anywhere, comments and strings included.
bool mentions_alembic_import(std::string_view text);

// The migration script a workspace file holds. A file that mentions alembic's
// import is read as extract_migration reads it; any other file only when its
// top level assigns both `revision` and `down_revision`, as merge revisions
// that import nothing do.
std::optional<MigrationInfo> extract_file_migration(std::string_view source, const SyntaxTree& tree);

// Appends the `op.<name>(...)` calls found under a function body or statement:
// statements in order, entering blocks and the bodies of `if`, `try` and
// `with` statements (not their other clauses or headers). The table and
// column are read only for Alembic's own operations.
void collect_migration_ops(TSNode node, std::string_view source, std::vector<MigrationOp>& ops);

}  // namespace tavrik::alembic
