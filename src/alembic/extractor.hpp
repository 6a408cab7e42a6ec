// Migration extraction: an Alembic script's revision, down revision, message
// and the `op.` calls of its upgrade and downgrade functions.
#pragma once

#include <optional>
#include <string_view>

#include "parsing/records.hpp"
#include "parsing/syntax_tree.hpp"

namespace tavrik::alembic {

std::optional<MigrationInfo> extract_migration(std::string_view source, const SyntaxTree& tree);

}  // namespace tavrik::alembic
