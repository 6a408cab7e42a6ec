// The migration rules: the revision chain and its heads in each Alembic
// environment, operations on tables that no model declares, and constraints
// named None.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rules/rule_table.hpp"
#include "rules/rules.hpp"

namespace tavrik::rules {
namespace {

// Where a rule has no range of its own it reports at line 0, character 0.
NodeRange range_or_zero(const std::optional<NodeRange>& range) { return range.value_or(NodeRange{}); }

// The revisions a migration builds on: none for the None and Unknown
// variants whatever the list holds, the one text of One, each tuple string
// of Many in order.
const std::vector<std::string>& parent_revisions(const DownRevision& down) {
    static const std::vector<std::string> none;
    return down.kind == DownRevision::Kind::None || down.kind == DownRevision::Kind::Unknown ? none : down.revisions;
}

// The head set is ordered by std::string, whose comparison is bytewise
// unsigned, so iterating it gives the ascending byte order the message wants.
std::string join_heads(const std::set<std::string>& heads) {
    std::string out;
    for (const std::string& head : heads) {
        if (!out.empty()) out += ", ";
        out += head;
    }
    return out;
}

// An upgrade that drops a table, or renames it away, leaves the models
// nothing to declare for it. A downgrade's drop only undoes a creation.
bool retires_table(const MigrationOp& op) {
    return !op.in_downgrade && op.table && (op.name == "drop_table" || op.name == "rename_table");
}

// The broken-chain step for one down-revision text: a diagnostic when no
// script of `environment` declares `down_revision` as its revision.
void check_down_revision(const std::string& down_revision, const MigrationEnvironment& environment,
                         const std::optional<NodeRange>& range, std::vector<Diagnostic>& out) {
    // A revision of unknown name may be the one named.
    if (environment.revisions.contains(down_revision) || environment.revision_unknown) return;
    out.push_back(report(range_or_zero(range), "TVRK-W701", down_revision));
}

}  // namespace

const MigrationEnvironment& MigrationEnvironments::of(const std::string& key) const {
    static const MigrationEnvironment none;
    const auto it = by_key.find(key);
    return it == by_key.end() ? none : it->second;
}

std::size_t MigrationEnvironments::head_count() const {
    std::size_t count = 0;
    for (const auto& [key, environment] : by_key) count += environment.heads.size();
    return count;
}

MigrationEnvironments compute_migration_environments(const WorkspaceIndex& index) {
    // Everything comes from one walk over the scripts, so a revision that
    // two environments declare counts in each of them.
    MigrationEnvironments environments;
    std::map<std::string, std::set<std::string>> named_as_parent;
    index.file_migrations.for_each([&](const std::string&, const MigrationInfo& migration) {
        MigrationEnvironment& environment = environments.by_key[migration.environment];
        if (migration.revision) environment.revisions.insert(*migration.revision);
        if (!migration.revision && migration.revision_range) environment.revision_unknown = true;
        if (migration.down_revision.kind == DownRevision::Kind::Unknown) environment.down_revision_unknown = true;
        std::set<std::string>& parents = named_as_parent[migration.environment];
        for (const std::string& revision : parent_revisions(migration.down_revision)) parents.insert(revision);
        for (const MigrationOp& op : migration.ops) {
            if (retires_table(op)) environment.retired_tables.insert(*op.table);
        }
    });
    for (auto& [key, environment] : environments.by_key) {
        const std::set<std::string>& parents = named_as_parent[key];
        for (const std::string& revision : environment.revisions) {
            if (!parents.contains(revision)) environment.heads.insert(revision);
        }
    }
    return environments;
}

std::vector<Diagnostic> check_migration_rules(const MigrationInfo& migration, const WorkspaceIndex& index,
                                              const MigrationEnvironments& environments) {
    std::vector<Diagnostic> out;
    const MigrationEnvironment& environment = environments.of(migration.environment);

    for (const std::string& revision : parent_revisions(migration.down_revision)) {
        check_down_revision(revision, environment, migration.down_revision_range, out);
    }

    const std::set<std::string>& heads = environment.heads;
    // A down revision of unknown value may join what look like two heads.
    if (heads.size() >= 2 && !environment.down_revision_unknown && migration.revision &&
        heads.contains(*migration.revision)) {
        out.push_back(report(range_or_zero(migration.revision_range), "TVRK-W702", join_heads(heads)));
    }

    // A table the script creates itself needs no model, whichever function
    // creates it.
    std::set<std::string> created;
    for (const MigrationOp& op : migration.ops) {
        if (op.name == "create_table" && op.table) created.insert(*op.table);
    }
    // Where some class maps a table under a name tavrik cannot read, any
    // table may be that one.
    const bool tables_all_known = every_table_name_read(index);
    for (const MigrationOp& op : migration.ops) {
        if (!tables_all_known) break;
        if (op.name == "create_table" || !op.table || created.contains(*op.table)) continue;
        if (environment.retired_tables.contains(*op.table)) continue;
        if (is_known_table(index, *op.table)) continue;
        out.push_back(report(op.table_range, "TVRK-H703", *op.table));
    }

    // Extraction sets the range only where the name really is None (or the
    // call names no constraint at all), so its presence alone decides. A
    // naming convention names what is created; nothing names what is to be
    // dropped.
    const bool convention_names = naming_convention_configured(index);
    for (const MigrationOp& op : migration.ops) {
        if (!op.none_name_range) continue;
        if (convention_names && op.name.starts_with("create_")) continue;
        out.push_back(report(*op.none_name_range, "TVRK-W704", op.name));
    }
    return out;
}

}  // namespace tavrik::rules
