// The shared state of the analysis: what is known of every analysed file,
// the cross-file lookup tables, the workspace alias table and the Config.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.hpp"
#include "index/concurrent_map.hpp"
#include "index/workspace_bases.hpp"
#include "parsing/records.hpp"
#include "parsing/syntax_tree.hpp"
#include "parsing/workspace_classes.hpp"
#include "util/diagnostic.hpp"

namespace tavrik {

struct ModelLocation {
    std::string uri;
    std::string name;
    NodeRange range;  // the class name

    bool operator==(const ModelLocation&) const = default;
};

// A text next to the tree parsed from it.
struct ParsedText {
    std::shared_ptr<const std::string> text;
    SyntaxTree tree;
};

// What a look at the disk found for each folder, kept until an env.py comes
// or goes. A look that began before the last `forget_all` is not kept.
class FolderEnvironments {
public:
    std::string find(const std::string& folder, const std::function<std::string()>& look);
    void forget_all();

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> found_;
    uint64_t generation_ = 0;
};

class WorkspaceIndex {
public:
    ConcurrentMap<std::vector<ModelInfo>> file_models;
    // The latest model indexed under each class name and each table name.
    ConcurrentMap<ModelLocation> models_by_name;
    ConcurrentMap<std::string> model_by_table;
    // Every model under its class name and under its table name, in the
    // order indexed. When a document's models go, another document's model
    // of the same name or table takes the entries above back.
    ConcurrentMap<std::vector<ModelLocation>> models_named;
    ConcurrentMap<std::vector<ModelLocation>> models_of_table;
    ConcurrentMap<std::string> file_texts;
    // In the language server, open documents only; read through
    // document_tree, which parses any other document on demand.
    ConcurrentMap<SyntaxTree> file_trees;
    ConcurrentMap<MigrationInfo> file_migrations;
    ConcurrentMap<std::string> migration_by_revision;
    ConcurrentMap<std::vector<Diagnostic>> file_diagnostics;
    ConcurrentSet<> open_uris;
    ConcurrentMap<AliasColumnArgs> type_aliases;
    // Open documents only: the text their stored tree was parsed from, so
    // the next edit reparses just what it changed.
    ConcurrentMap<ParsedText> reparse_bases;
    // Every document's top-level classes as bases of models in other files.
    ConcurrentMap<parsing::FileClasses> file_classes;
    // The same classes by name, kept current as documents change, and what
    // completing each document's models with them took.
    WorkspaceBases bases;
    // The Alembic environment found on disk for the migrations of each folder.
    FolderEnvironments migration_environments;
    // Tables declared with `Table("name", ...)` at module level: by document,
    // and the documents that declare each name.
    ConcurrentMap<std::vector<std::string>> file_tables;
    ConcurrentMap<std::vector<std::string>> declared_tables;

    Config config() const {
        std::shared_lock lock(config_mutex_);
        return config_;
    }
    void set_config(Config c) {
        std::unique_lock lock(config_mutex_);
        config_ = std::move(c);
    }

private:
    mutable std::shared_mutex config_mutex_;
    Config config_;
};

using SharedIndex = std::shared_ptr<WorkspaceIndex>;

SharedIndex new_workspace_index();

// Replaces the models of one document and the name and table entries they own.
void index_file_models(WorkspaceIndex& index, const std::string& uri, std::vector<ModelInfo> models);

// The same for models that still lack what the bases `pending` (parallel to
// them) name in other files: they are completed against the classes as they
// are now, and completed again by `complete_dependent_models` whenever one
// of those classes changes, appears or goes.
void index_file_models(WorkspaceIndex& index, const std::string& uri, std::vector<ModelInfo> models,
                       std::vector<parsing::PendingBases> pending);

// Completes again the models of every document that inherits, directly or
// through other classes, from a class that changed, appeared or went since
// they were completed. Returns the number of documents whose models changed.
std::size_t complete_dependent_models(WorkspaceIndex& index);

// Replaces the migration of one document and its revision entry.
void index_file_migrations(WorkspaceIndex& index, const std::string& uri, MigrationInfo migration);

// Replaces the classes one document offers as bases.
void index_file_classes(WorkspaceIndex& index, const std::string& uri, parsing::FileClasses classes);

// Replaces the `Table(...)` declarations of one document and the name entries they own.
void index_file_tables(WorkspaceIndex& index, const std::string& uri, std::vector<std::string> tables);

// A table some model maps or some `Table(...)` declares.
bool is_known_table(const WorkspaceIndex& index, const std::string& table);

// Forgets one document; its aliases and its open mark stay.
void remove_file_from_index(WorkspaceIndex& index, const std::string& uri);

AliasTable snapshot_type_aliases(const WorkspaceIndex& index);

// The syntax tree of `text`, the current text of `uri`: the tree kept for an
// open document when it was parsed from this very text; else a parse made
// now and not kept, from the kept tree when there is one so that only what
// changed is read again; else the tree an index built with trees holds for
// the file; else a fresh parse. Empty when the text cannot be parsed.
SyntaxTree document_tree(const WorkspaceIndex& index, const std::string& uri, std::string_view text);

// The classes every document offers as bases, as they are now; the lists are
// shared, not copied.
parsing::ClassIndex snapshot_workspace_classes(const WorkspaceIndex& index);

}  // namespace tavrik
