// The shared state of the analysis: what is known of every analysed file,
// the cross-file lookup tables, the workspace alias table and the Config.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "index/concurrent_map.hpp"
#include "index/workspace_bases.hpp"
#include "parsing/extractor.hpp"
#include "parsing/records.hpp"
#include "parsing/syntax_tree.hpp"
#include "parsing/workspace_classes.hpp"
#include "util/diagnostic.hpp"

namespace tavrik {

struct ModelLocation {
    std::string uri;
    std::string name;
    NodeRange range;  // the class name
    // Where the first model of this name stands in its document's list of
    // models, as indexed: a lookup goes straight to it instead of scanning.
    std::size_t position = 0;

    bool operator==(const ModelLocation&) const = default;
};

// A text next to the tree parsed from it, and the class bodies read from it.
struct ParsedText {
    ParsedText() = default;
    ParsedText(std::shared_ptr<const std::string> text, SyntaxTree tree,
               std::shared_ptr<const parsing::ClassBodies> bodies = nullptr)
        : text(std::move(text)), tree(std::move(tree)), bodies(std::move(bodies)) {}

    std::shared_ptr<const std::string> text;
    SyntaxTree tree;
    std::shared_ptr<const parsing::ClassBodies> bodies;  // none when they were not kept
};

// A read-write lock in which a waiting writer goes before readers that come
// after it, so a stream of short reads never holds an update back. Not
// recursive: a thread holding it never takes it again.
class MomentLock {
public:
    MomentLock();
    ~MomentLock();
    MomentLock(const MomentLock&) = delete;
    MomentLock& operator=(const MomentLock&) = delete;

    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

private:
    pthread_rwlock_t lock_;
};

// What a look at the disk found for each folder, kept until an env.py comes
// or goes. A look that began before the last `forget_all` is not kept.
class FolderEnvironments {
public:
    std::string find(const std::string& folder, const std::function<std::string()>& look);
    void forget_all();
    // The forget_all calls so far: a look made while it has not moved is
    // still true.
    uint64_t generation();

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> found_;
    uint64_t generation_ = 0;
};

class WorkspaceIndex {
public:
    // One moment of the index. A document's update (its text, or what its
    // analysis put into the maps below) is made whole under `update_moment`;
    // a reader that combines entries (a rule, a request, a list checked
    // against its text) holds `read_moment` and sees every document either
    // before or after its update, never halfway. Neither is held while
    // waiting for other work or writing to the client.
    std::shared_lock<MomentLock> read_moment() const { return std::shared_lock<MomentLock>(moment_); }
    std::unique_lock<MomentLock> update_moment() {
        std::unique_lock<MomentLock> moment(moment_);
        updates_.fetch_add(1);
        return moment;
    }
    // The update moments taken so far: the same all through a read moment,
    // so a result computed under one is of the index as it is exactly while
    // the count has not moved.
    uint64_t updates() const { return updates_.load(); }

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
    // The version of each stored text (written by store_document_text), and
    // the version of the text the document's entries were extracted from;
    // a document whose two versions differ waits for its first pass.
    ConcurrentMap<uint64_t> text_versions;
    ConcurrentMap<uint64_t> analysed_versions;
    std::atomic<uint64_t> last_text_version{0};
    // Trees of an index built with them for the command line; the language
    // server keeps an open document's tree with its text in `reparse_bases`.
    // Read through document_tree, which parses any other document on demand.
    ConcurrentMap<SyntaxTree> file_trees;
    ConcurrentMap<MigrationInfo> file_migrations;
    ConcurrentMap<std::vector<Diagnostic>> file_diagnostics;
    // The updates() count under which each stored list was computed.
    ConcurrentMap<uint64_t> diagnostics_computed_at;
    ConcurrentSet<> open_uris;
    // Every map is keyed by a document's URI as tavrik spells it
    // (util::document_key); an open document's URI as the client spelled it
    // when it opened it, by that key, so that answers name it the client's way.
    ConcurrentMap<std::string> client_uris;
    // Each alias name with the documents that define it and what each
    // definition carries (index_file_aliases).
    ConcurrentMap<std::map<std::string, AliasColumnArgs>> type_aliases;
    // The alias names each document's extraction looked up in other
    // documents, and the documents that looked up one whose definitions
    // changed or went since: their models are out of date until they are
    // extracted again (take_alias_readers_out_of_date).
    ConcurrentMap<std::vector<std::string>> aliases_read;
    ConcurrentSet<> alias_readers_out_of_date;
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
    // Tables Flask-SQLAlchemy names after joined subclasses, by document;
    // `declared_tables` holds them too.
    ConcurrentMap<std::vector<std::string>> file_derived_tables;
    // The documents where some class maps a table under a name tavrik cannot
    // read, and those that configure a naming convention; facts of the
    // whole workspace, so every road and pass reads them from here.
    ConcurrentSet<> files_with_unread_table_names;
    // By document, the declarative roots of its classes with unread names.
    ConcurrentMap<std::vector<std::string>> file_unread_roots;
    // By document, its classes that are no model but declare mapped
    // attributes, with those attributes (mixins, abstract bases, ...).
    ConcurrentMap<std::vector<ModelInfo>> file_declaring_classes;
    ConcurrentSet<> files_with_naming_convention;
    // What each document's `from ... import` statements bind: a class name
    // several documents define means, in a document, the one it imports.
    ConcurrentMap<parsing::FromImports> file_imports;
    // Held while a document's list is checked against its current text,
    // stored and handed to the client, so lists reach the client in the
    // order of the texts they belong to.
    std::mutex publishing;

    Config config() const {
        std::shared_lock lock(config_mutex_);
        return config_;
    }
    void set_config(Config c) {
        std::unique_lock lock(config_mutex_);
        config_ = std::move(c);
    }

private:
    mutable MomentLock moment_;
    std::atomic<uint64_t> updates_{0};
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
// of those classes changes, appears or goes. What the document tells of
// table names (`naming`) is settled against the same classes, then and
// again, and replaces the document's entry.
void index_file_models(WorkspaceIndex& index, const std::string& uri, std::vector<ModelInfo> models,
                       std::vector<parsing::PendingBases> pending, parsing::TableNaming naming);

// Completes again the models of every document that inherits, directly or
// through other classes, from a class that changed, appeared or went since
// they were completed, and settles their table naming again. Each document
// is completed outside the update moment and stored under it, one at a
// time, so readers and other updates go on between them; the caller holds
// no moment. Returns the number of documents that changed.
std::size_t complete_dependent_models(WorkspaceIndex& index);

// Replaces the migration of one document.
void index_file_migrations(WorkspaceIndex& index, const std::string& uri, MigrationInfo migration);

// Replaces the classes one document offers as bases.
void index_file_classes(WorkspaceIndex& index, const std::string& uri, parsing::FileClasses classes);

// Replaces the `Table(...)` declarations of one document and the name entries they own.
void index_file_tables(WorkspaceIndex& index, const std::string& uri, std::vector<std::string> tables);

// Replaces the declaring classes of one document.
void index_file_declaring_classes(WorkspaceIndex& index, const std::string& uri, std::vector<ModelInfo> classes);

// Replaces what one document's `from ... import` statements bind.
void index_file_imports(WorkspaceIndex& index, const std::string& uri, parsing::FromImports imports);

// Replaces what one document tells of table names.
void index_file_table_naming(WorkspaceIndex& index, const std::string& uri, const parsing::TableNaming& naming);

// A table some model maps, some `Table(...)` declares, or Flask-SQLAlchemy
// names after a joined subclass.
bool is_known_table(const WorkspaceIndex& index, const std::string& table);

// Every class that maps a table has a name tavrik reads, so a table it
// does not know is really missing.
bool every_table_name_read(const WorkspaceIndex& index);

// Every class that maps a table in the MetaData of `model` (its
// `metadata_roots`) has a name tavrik reads, so a table string its foreign
// keys name that tavrik does not know is really missing there.
bool every_table_name_read_for(const WorkspaceIndex& index, const ModelInfo& model);

// Some document configures `MetaData(naming_convention=...)`.
bool naming_convention_configured(const WorkspaceIndex& index);
// Stores `text` as the document's text under a new version, or forgets its
// text. The caller holds the update moment.
void store_document_text(WorkspaceIndex& index, const std::string& uri, std::string text);
void forget_document_text(WorkspaceIndex& index, const std::string& uri);

// Notes that the document's entries were extracted from `text` (null: from
// a text not known), so they are current exactly while `text` is its stored
// text. The caller holds the update moment.
void note_analysed_text(WorkspaceIndex& index, const std::string& uri, const std::string* text);

// Whether the entries of `uri` were extracted from its stored text: false
// while a newer text waits for its analysis, and for good when that text
// yields none (its parse ran out of time), since the entries of the earlier
// text stay for the other documents' sake and their ranges fit that text
// alone. True for a document the index holds no text of.
bool analysed_as_stored(const WorkspaceIndex& index, const std::string& uri);

// Whether the stored text of `uri` is `text`; a document without a stored
// text takes any.
bool is_current_text(const WorkspaceIndex& index, const std::string& uri, const std::string& text);

// Forgets one document, its aliases too; its open mark stays.
void remove_file_from_index(WorkspaceIndex& index, const std::string& uri);

// Replaces the aliases one document defines. Returns the alias names whose
// definitions this changed: added, altered or gone.
std::vector<std::string> index_file_aliases(WorkspaceIndex& index, const std::string& uri, const AliasTable& aliases);

// Notes the alias names the extraction of `uri` looked up, and marks out of
// date every other document that looked up one of `changed`.
void note_alias_lookups(WorkspaceIndex& index, const std::string& uri, std::vector<std::string> read,
                        const std::vector<std::string>& changed);

// The documents marked out of date by alias changes since the last call,
// each handed out once.
std::vector<std::string> take_alias_readers_out_of_date(WorkspaceIndex& index);

// Every document's aliases. A reader that must see them as of one moment
// holds the read moment.
WorkspaceAliases snapshot_type_aliases(const WorkspaceIndex& index);

// The syntax tree of `text`, the current text of `uri`: the tree kept for an
// open document when it was parsed from this very text; else a parse made
// now and not kept, from the kept tree when there is one so that only what
// changed is read again; else the tree an index built with trees holds for
// the file; else a fresh parse. Empty when the text cannot be parsed.
SyntaxTree document_tree(const WorkspaceIndex& index, const std::string& uri, std::string_view text);

}  // namespace tavrik
