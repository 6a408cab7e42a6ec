/*
 * Turns the stored Alembic migrations into workspace symbol results. search_migration_symbols
 * lower-cases the query once, walks each document's migration, skips those with no revision and
 * keeps those whose lower-cased revision or message contains it. migration_symbol names each by
 * its revision plus any non-empty message, places it at the revision's range and files it under
 * its single down revision.
 */
#include "features/symbols.hpp"

#include <algorithm>
#include <utility>

#include "util/text.hpp"

namespace tavrik::features {

namespace {

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

SymbolInformation migration_symbol(const std::string& uri, const MigrationInfo& migration) {
    SymbolInformation symbol;
    // Dereferenced unchecked; the caller only passes migrations that have a revision.
    symbol.name = *migration.revision;
    if (migration.message && !migration.message->empty()) {
        symbol.name += " \u00b7 ";
        symbol.name += *migration.message;
    }
    symbol.location = make_location(uri, migration.revision_range.value_or(NodeRange{}));
    // Any other down-revision kind, or an empty list, leaves the container unset.
    if (migration.down_revision.kind == DownRevision::Kind::One && !migration.down_revision.revisions.empty()) {
        symbol.container_name = migration.down_revision.revisions.front();
    }
    return symbol;
}

}  // namespace

std::vector<SymbolInformation> search_migration_symbols(const WorkspaceIndex& index, std::string_view query) {
    const std::string needle = util::lower_case(query);
    std::vector<SymbolInformation> out;
    index.file_migrations.for_each([&](const std::string& uri, const MigrationInfo& migration) {
        if (!migration.revision) return;
        const bool matches = needle.empty() || contains(util::lower_case(*migration.revision), needle) ||
                             (migration.message && contains(util::lower_case(*migration.message), needle));
        if (matches) out.push_back(migration_symbol(uri, migration));
    });
    return out;
}

}  // namespace tavrik::features
