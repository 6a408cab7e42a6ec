// Workspace symbols: the Alembic migrations of the workspace, found by their
// revision id or their message in any letter case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/navigation.hpp"
#include "index/index.hpp"

namespace tavrik::features {

// The protocol's SymbolKind for a migration script.
inline constexpr int kEventSymbolKind = 24;

struct SymbolInformation {
    std::string name;  // "<revision> · <message>", or the revision alone
    int kind = kEventSymbolKind;
    Location location;
    std::optional<std::string> container_name;  // the single down revision

    bool operator==(const SymbolInformation&) const = default;
};

// Every migration with a revision whose revision or message contains `query`
// after full Unicode lower-casing of both; all of them for an empty query.
// In the index's walk order, neither sorted nor limited.
std::vector<SymbolInformation> search_migration_symbols(const WorkspaceIndex& index, std::string_view query);

}  // namespace tavrik::features
