// The migration rules: the revision chain and its heads, operations on tables
// that no model declares, and constraints named None.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rules/catalogue.hpp"
#include "rules/rules.hpp"

namespace tavrik::rules {
namespace {

using namespace severity;

// Where a rule has no range of its own it reports at line 0, character 0.
NodeRange range_or_zero(const std::optional<NodeRange>& range) { return range.value_or(NodeRange{}); }

void collect_head_revisions(const WorkspaceIndex& index, const std::set<std::string>& down,
                            std::set<std::string>& heads) {
    for (const std::string& revision : index.migration_by_revision.keys()) {
        if (!down.contains(revision)) heads.insert(revision);
    }
}

// The revisions a migration builds on: none for the None variant whatever
// the list holds, the one text of One, each tuple string of Many in order.
const std::vector<std::string>& parent_revisions(const DownRevision& down) {
    static const std::vector<std::string> none;
    return down.kind == DownRevision::Kind::None ? none : down.revisions;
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

}  // namespace

std::set<std::string> compute_migration_heads(const WorkspaceIndex& index) {
    std::set<std::string> down;
    index.file_migrations.for_each([&](const std::string&, const MigrationInfo& migration) {
        for (const std::string& revision : parent_revisions(migration.down_revision)) down.insert(revision);
    });
    std::set<std::string> heads;
    collect_head_revisions(index, down, heads);
    return heads;
}

void check_down_revision(const std::string& down_revision, const WorkspaceIndex& index,
                         const std::optional<NodeRange>& range, std::vector<Diagnostic>& out) {
    if (index.migration_by_revision.contains(down_revision)) return;
    out.push_back(make_diagnostic("TVRK-W701", kWarning,
                                  fill_template("down_revision `{}` not found in migration chain", {down_revision}),
                                  range_or_zero(range)));
}

std::vector<Diagnostic> check_migration_rules(const MigrationInfo& migration, const WorkspaceIndex& index,
                                              const std::set<std::string>& heads) {
    std::vector<Diagnostic> out;

    for (const std::string& revision : parent_revisions(migration.down_revision)) {
        check_down_revision(revision, index, migration.down_revision_range, out);
    }

    if (heads.size() >= 2 && migration.revision && heads.contains(*migration.revision)) {
        out.push_back(make_diagnostic("TVRK-W702", kWarning,
                                      fill_template("Multiple head revisions detected: {}", {join_heads(heads)}),
                                      range_or_zero(migration.revision_range)));
    }

    // A table the script creates itself needs no model, whichever function
    // creates it.
    std::set<std::string> created;
    for (const MigrationOp& op : migration.ops) {
        if (op.name == "create_table" && op.table) created.insert(*op.table);
    }
    for (const MigrationOp& op : migration.ops) {
        if (op.name == "create_table" || !op.table || created.contains(*op.table)) continue;
        if (is_known_table(index, *op.table)) continue;
        out.push_back(make_diagnostic(
            "TVRK-H703", kHint, fill_template("Table `{}` not found in indexed models", {*op.table}), op.table_range));
    }

    // Extraction sets the range only where the name really is None (or the
    // call names no constraint at all), so its presence alone decides.
    for (const MigrationOp& op : migration.ops) {
        if (!op.none_name_range) continue;
        out.push_back(make_diagnostic("TVRK-W704", kWarning,
                                      fill_template("op.{} uses None as the constraint name; name the constraint "
                                                    "explicitly (or rely on a configured naming_convention) so the "
                                                    "migration is reproducible and targetable",
                                                    {op.name}),
                                      *op.none_name_range));
    }
    return out;
}

}  // namespace tavrik::rules
