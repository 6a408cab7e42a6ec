// The model and migration rules. Each returns one file's diagnostics and
// never writes to the index.
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "index/index.hpp"
#include "util/diagnostic.hpp"

namespace tavrik::rules {

// Table name to the classes that declare it, across every indexed file, in
// the order indexed.
using TableNameMap = std::unordered_map<std::string, std::vector<std::string>>;

TableNameMap build_table_name_map(const WorkspaceIndex& index);

// Only the entries of the tables that `models` declare, which is all that
// their rules read: checking one document needs no map of the workspace.
TableNameMap build_table_name_map(const WorkspaceIndex& index, const std::vector<ModelInfo>& models);

// The model rules that check declarations against each other across the
// workspace: table names, duplicate and unknown columns, nullable foreign
// keys, foreign-key targets, relationship pairs and targets, cascades and
// relationship cycles. `models` are those of the document `uri`, whose
// imports and own classes tell which of several classes of one name a name
// means. `tables` is a table-name map of the current index
// holding at least the tables `models` declare: a scan that checks every
// file of an index it no longer changes builds the map once for all files.
std::vector<Diagnostic> check_model_consistency(const std::string& uri, const std::vector<ModelInfo>& models,
                                                const WorkspaceIndex& index, const TableNameMap& tables);

// The model rules that check declarations against good practice: primary
// keys, constraint names, defaults, time zones, foreign-key ambiguity,
// self-references, loading strategies, legacy usage. Callers append its
// result after check_model_consistency's.
std::vector<Diagnostic> check_model_practices(const std::string& uri, const std::vector<ModelInfo>& models,
                                              const WorkspaceIndex& index);

// The rules about one attribute alone (its column arguments, its foreign
// key, its relationship's target, uselist, annotation, cascade and backref)
// over classes that are no model but declare attributes for models: what
// models inherit is reported once, here, where it is written. Callers
// append its result after check_model_practices's.
std::vector<Diagnostic> check_declaring_classes(const std::string& uri, const std::vector<ModelInfo>& classes,
                                                const WorkspaceIndex& index);

// One Alembic environment's revision graph, as its indexed scripts declare it.
struct MigrationEnvironment {
    std::set<std::string> revisions;  // every revision a script declares
    std::set<std::string> heads;      // the revisions no script names as its down revision
    // Tables an upgrade drops or renames away: hints about them are moot.
    std::set<std::string> retired_tables;
    // A script assigns a revision, or a down revision, whose value is
    // unknown: which revisions exist, or which are heads, cannot be told.
    bool revision_unknown = false;
    bool down_revision_unknown = false;
};

// Every environment of the workspace, keyed as MigrationInfo::environment.
// Each environment has a revision graph of its own: heads, broken chains and
// retired tables never cross from one to another.
struct MigrationEnvironments {
    std::map<std::string, MigrationEnvironment> by_key;

    // The environment of that key; an empty one when no script has it.
    const MigrationEnvironment& of(const std::string& key) const;
    // The heads of all environments together.
    std::size_t head_count() const;
};

// Computed once per analysis run, after every migration is stored, and
// handed to each check_migration_rules call of that run.
MigrationEnvironments compute_migration_environments(const WorkspaceIndex& index);

std::vector<Diagnostic> check_migration_rules(const MigrationInfo& migration, const WorkspaceIndex& index,
                                              const MigrationEnvironments& environments);

}  // namespace tavrik::rules
