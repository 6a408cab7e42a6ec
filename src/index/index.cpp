/*
 * Keeps the shared workspace index in step with each document's analysis. Per-document records of
 * models, tables, naming, migrations, aliases, texts and trees are replaced whole, and before each
 * replacement the document's old entries are withdrawn from the derived maps keyed by model name,
 * table or alias name. Each change to one derived key runs inside a single ConcurrentMap::update,
 * so another document's change to that key cannot fall in between. Model lists pass through
 * index.bases before they are stored, and text versions tell whether analysis matched the latest
 * stored text.
 */
#include "index/index.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <unordered_map>

#include "parsing/python.hpp"

namespace tavrik {

// A pthread read-write lock set to prefer writers: once a writer waits, new readers queue behind
// it, so a steady stream of readers cannot starve it. In this non-recursive kind, a thread holding
// a read lock that asks for another while a writer waits blocks forever.
MomentLock::MomentLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}

MomentLock::~MomentLock() { pthread_rwlock_destroy(&lock_); }

void MomentLock::lock() { pthread_rwlock_wrlock(&lock_); }
void MomentLock::unlock() { pthread_rwlock_unlock(&lock_); }
void MomentLock::lock_shared() { pthread_rwlock_rdlock(&lock_); }
void MomentLock::unlock_shared() { pthread_rwlock_unlock(&lock_); }

SharedIndex new_workspace_index() { return std::make_shared<WorkspaceIndex>(); }

namespace {

// Adds a model under `key` and makes it the latest, in one step per key.
void declare_model(ConcurrentMap<std::vector<ModelLocation>>& declared, const std::string& key,
                   const ModelLocation& model, const std::function<void(const ModelLocation&)>& set_latest) {
    // update makes an empty list for a new key. The model just pushed becomes the latest, so the
    // last declaration wins the lookup map; set_latest runs under this shard's write lock and
    // writes other maps only.
    declared.update(key, [&](std::vector<ModelLocation>& models) {
        models.push_back(model);
        set_latest(model);
        return true;
    });
}

// Takes a model of `uri` off `key`; the latest model left, if any, becomes
// the latest again, in the same step, so that no other document's update of
// the key falls in between.
void withdraw_model(ConcurrentMap<std::vector<ModelLocation>>& declared, const std::string& key, const std::string& uri,
                    const std::string& name, const std::function<void(const ModelLocation&)>& set_latest,
                    const std::function<void()>& clear_latest) {
    declared.update(key, [&](std::vector<ModelLocation>& models) {
        // The search runs from the back and removes one entry, the newest of this document with
        // this name; a document declaring a name twice holds two entries and is withdrawn once per
        // model in its old list.
        const auto it = std::find_if(models.rbegin(), models.rend(), [&](const ModelLocation& m) {
            return m.uri == uri && m.name == name;
        });
        // std::next(it).base() is the forward iterator of the same element: for [A, B, C] with the
        // match at C, rbegin points at C and next(rbegin).base() is end() - 1.
        if (it != models.rend()) models.erase(std::next(it).base());
        // An empty list clears the lookup map and returns false, so update erases the key;
        // otherwise the newest survivor is the latest.
        if (models.empty()) {
            clear_latest();
            return false;
        }
        set_latest(models.back());
        return true;
    });
}

void drop_model_names(WorkspaceIndex& index, const std::string& uri, const std::vector<ModelInfo>& models) {
    for (const ModelInfo& m : models) {
        withdraw_model(
            index.models_named, m.name, uri, m.name,
            [&](const ModelLocation& latest) { index.models_by_name.insert(m.name, latest); },
            [&] { index.models_by_name.remove(m.name); });
        if (!m.tablename) continue;
        const std::string& table = *m.tablename;
        withdraw_model(
            index.models_of_table, table, uri, m.name,
            [&](const ModelLocation& latest) { index.model_by_table.insert(table, latest.name); },
            [&] { index.model_by_table.remove(table); });
    }
}

// Replaces the stored models of `uri`, as they are.
void store_file_models(WorkspaceIndex& index, const std::string& uri, std::vector<ModelInfo> models) {
    // The old list is read under its guard; the removals touch other maps only.
    index.file_models.with(uri, [&](const std::vector<ModelInfo>& old) { drop_model_names(index, uri, old); });
    // Each name's first position in the list, which a lookup by name reads.
    std::unordered_map<std::string_view, std::size_t> first_position;
    first_position.reserve(models.size());
    // try_emplace keeps the first index: for [User, Post, User] both User entries get position 0.
    // The keys view into `models`, which is only moved after the loop.
    for (std::size_t i = 0; i < models.size(); ++i) first_position.try_emplace(models[i].name, i);
    for (const ModelInfo& m : models) {
        const ModelLocation location{uri, m.name, m.name_range, first_position.at(m.name)};
        declare_model(index.models_named, m.name, location,
                      [&](const ModelLocation& latest) { index.models_by_name.insert(m.name, latest); });
        if (m.tablename) {
            declare_model(index.models_of_table, *m.tablename, location,
                          [&](const ModelLocation& latest) { index.model_by_table.insert(*m.tablename, latest.name); });
        }
    }
    index.file_models.insert(uri, std::move(models));
}

}  // namespace

// With no pending bases and an empty naming, only the finished models are stored; the document's
// table naming is left as it was.
void index_file_models(WorkspaceIndex& index, const std::string& uri, std::vector<ModelInfo> models) {
    index.bases.complete(uri, std::move(models), {}, {},
                         [&](std::vector<ModelInfo> done, const parsing::TableNaming&) {
                             store_file_models(index, uri, std::move(done));
                         });
}

void index_file_models(WorkspaceIndex& index, const std::string& uri, std::vector<ModelInfo> models,
                       std::vector<parsing::PendingBases> pending, parsing::TableNaming naming) {
    index.bases.complete(uri, std::move(models), std::move(pending), std::move(naming),
                         [&](std::vector<ModelInfo> done, const parsing::TableNaming& settled) {
                             store_file_models(index, uri, std::move(done));
                             index_file_table_naming(index, uri, settled);
                         });
}

std::size_t complete_dependent_models(WorkspaceIndex& index) {
    // Three callbacks: a copy of a document's stored models, a wrapper that holds the index's
    // update moment while `keep` runs, and the step storing the finished models and settled
    // naming.
    return index.bases.complete_out_of_date(
        [&](const std::string& uri) { return index.file_models.get(uri); },
        [&](const std::function<void()>& keep) {
            const auto update = index.update_moment();
            keep();
        },
        [&](const std::string& uri, std::vector<ModelInfo> models, const parsing::TableNaming& settled) {
            store_file_models(index, uri, std::move(models));
            index_file_table_naming(index, uri, settled);
        });
}

std::string FolderEnvironments::find(const std::string& folder, const std::function<std::string()>& look) {
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = found_.find(folder); it != found_.end()) return it->second;
        generation = generation_;
    }
    // `look` runs outside the mutex so a slow search blocks nobody; two callers missing the same
    // folder both run it, and emplace keeps the first result.
    std::string environment = look();
    std::lock_guard lock(mutex_);
    // Cached only when forget_all did not run meanwhile: generation 3 is read, forget_all makes it
    // 4, and the result is returned but not stored.
    if (generation == generation_) found_.emplace(folder, environment);
    return environment;
}

void FolderEnvironments::forget_all() {
    std::lock_guard lock(mutex_);
    found_.clear();
    ++generation_;
}

uint64_t FolderEnvironments::generation() {
    std::lock_guard lock(mutex_);
    return generation_;
}

void index_file_migrations(WorkspaceIndex& index, const std::string& uri, MigrationInfo migration) {
    index.file_migrations.insert(uri, std::move(migration));
}

void index_file_classes(WorkspaceIndex& index, const std::string& uri, parsing::FileClasses classes) {
    // bases gets the classes before they are moved into file_classes; the other order would hand
    // it a moved-from value.
    index.bases.set_classes(uri, classes);
    index.file_classes.insert(uri, std::move(classes));
}

namespace {

// Takes `uri` off the documents declaring each of `tables`; a table no
// document declares any more leaves the map.
void withdraw_tables(WorkspaceIndex& index, const std::string& uri, const std::vector<std::string>& tables) {
    for (const std::string& table : tables) {
        // Only the first match goes per table; a table listed twice got two entries from
        // declare_tables and leaves with the two entries of the old list.
        index.declared_tables.update(table, [&](std::vector<std::string>& uris) {
            if (auto it = std::find(uris.begin(), uris.end(), uri); it != uris.end()) uris.erase(it);
            return !uris.empty();
        });
    }
}

// Replaces what `by_file` holds for `uri` with `tables`, in `declared_tables` too.
void declare_tables(WorkspaceIndex& index, ConcurrentMap<std::vector<std::string>>& by_file, const std::string& uri,
                    std::vector<std::string> tables) {
    // file_tables and file_derived_tables both come through here and feed the same
    // declared_tables, so a table declared both ways holds the document twice, one entry per
    // source.
    by_file.with(uri, [&](const std::vector<std::string>& old) { withdraw_tables(index, uri, old); });
    for (const std::string& table : tables) {
        index.declared_tables.update(table, [&](std::vector<std::string>& uris) {
            uris.push_back(uri);
            return true;
        });
    }
    by_file.insert(uri, std::move(tables));
}

}  // namespace

void index_file_tables(WorkspaceIndex& index, const std::string& uri, std::vector<std::string> tables) {
    declare_tables(index, index.file_tables, uri, std::move(tables));
}

void index_file_declaring_classes(WorkspaceIndex& index, const std::string& uri, std::vector<ModelInfo> classes) {
    // An empty list removes the entry, so the map holds only documents that have something;
    // index_file_imports does the same.
    if (classes.empty()) {
        index.file_declaring_classes.remove(uri);
    } else {
        index.file_declaring_classes.insert(uri, std::move(classes));
    }
}

void index_file_imports(WorkspaceIndex& index, const std::string& uri, parsing::FromImports imports) {
    if (imports.empty()) {
        index.file_imports.remove(uri);
    } else {
        index.file_imports.insert(uri, std::move(imports));
    }
}

void index_file_table_naming(WorkspaceIndex& index, const std::string& uri, const parsing::TableNaming& naming) {
    declare_tables(index, index.file_derived_tables, uri, naming.derived_tables);
    // Unread table names mark the document and keep its unread roots for
    // every_table_name_read_for; otherwise both records go.
    if (naming.unread_names) {
        index.files_with_unread_table_names.insert(uri);
        index.file_unread_roots.insert(uri, naming.unread_roots);
    } else {
        index.files_with_unread_table_names.remove(uri);
        index.file_unread_roots.remove(uri);
    }
    if (naming.naming_convention) {
        index.files_with_naming_convention.insert(uri);
    } else {
        index.files_with_naming_convention.remove(uri);
    }
}

bool every_table_name_read(const WorkspaceIndex& index) { return index.files_with_unread_table_names.empty(); }

bool every_table_name_read_for(const WorkspaceIndex& index, const ModelInfo& model) {
    if (every_table_name_read(index)) return true;
    const auto unknown = [](const std::vector<std::string>& roots) {
        return roots.empty() || std::find(roots.begin(), roots.end(), parsing::kUnknownMetadata) != roots.end();
    };
    // A model whose roots are empty or include kUnknownMetadata may share any metadata, so any
    // unread name anywhere counts against it.
    if (unknown(model.metadata_roots)) return false;
    bool shared = false;
    // Otherwise a document counts when its own roots are unknown or share one with the model:
    // roots [Base] pass against [Other] but fail against []. for_each cannot stop early, so
    // `shared` skips the remaining visits.
    index.file_unread_roots.for_each([&](const std::string&, const std::vector<std::string>& roots) {
        if (shared) return;
        shared = unknown(roots) || std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
                     return std::find(model.metadata_roots.begin(), model.metadata_roots.end(), root) !=
                            model.metadata_roots.end();
                 });
    });
    return !shared;
}

bool naming_convention_configured(const WorkspaceIndex& index) { return !index.files_with_naming_convention.empty(); }

bool is_known_table(const WorkspaceIndex& index, const std::string& table) {
    return index.model_by_table.contains(table) || index.declared_tables.contains(table);
}

void store_document_text(WorkspaceIndex& index, const std::string& uri, std::string text) {
    index.file_texts.insert(uri, std::move(text));
    // fetch_add returns the value before the add, so +1 is this call's number; each store gets a
    // fresh number even for unchanged text.
    index.text_versions.insert(uri, index.last_text_version.fetch_add(1) + 1);
}

void forget_document_text(WorkspaceIndex& index, const std::string& uri) {
    index.file_texts.remove(uri);
    index.text_versions.remove(uri);
}

void note_analysed_text(WorkspaceIndex& index, const std::string& uri, const std::string* text) {
    std::optional<uint64_t> version;
    // A version is recorded only when the analysed text equals the stored one; a null or outdated
    // text removes it, and with no stored text the version lookup is empty, so the entry goes too.
    if (text && is_current_text(index, uri, *text)) version = index.text_versions.get(uri);
    if (version) {
        index.analysed_versions.insert(uri, *version);
    } else {
        index.analysed_versions.remove(uri);
    }
}

bool analysed_as_stored(const WorkspaceIndex& index, const std::string& uri) {
    // True when no text is stored or both versions agree: stored 7 with analysed 6 gives false.
    const std::optional<uint64_t> stored = index.text_versions.get(uri);
    return !stored || stored == index.analysed_versions.get(uri);
}

bool is_current_text(const WorkspaceIndex& index, const std::string& uri, const std::string& text) {
    bool current = true;
    index.file_texts.with(uri, [&](const std::string& stored) { current = stored == text; });
    return current;
}

void remove_file_from_index(WorkspaceIndex& index, const std::string& uri) {
    // The stored models leave the name and table maps inside the callback handed to bases.forget.
    index.bases.forget(uri, [&] {
        if (auto models = index.file_models.remove(uri)) drop_model_names(index, uri, *models);
    });
    forget_document_text(index, uri);
    index.analysed_versions.remove(uri);
    index.file_trees.remove(uri);
    index.reparse_bases.remove(uri);
    index.file_migrations.remove(uri);
    index.file_diagnostics.remove(uri);
    index.diagnostics_computed_at.remove(uri);
    index.file_classes.remove(uri);
    if (auto tables = index.file_tables.remove(uri)) withdraw_tables(index, uri, *tables);
    if (auto tables = index.file_derived_tables.remove(uri)) withdraw_tables(index, uri, *tables);
    index.files_with_unread_table_names.remove(uri);
    index.file_unread_roots.remove(uri);
    index.files_with_naming_convention.remove(uri);
    index.file_declaring_classes.remove(uri);
    index.file_imports.remove(uri);
    // An empty alias table drops every definition this document made and returns those names, so
    // their other readers are marked out of date.
    note_alias_lookups(index, uri, {}, index_file_aliases(index, uri, {}));
}

void note_alias_lookups(WorkspaceIndex& index, const std::string& uri, std::vector<std::string> read,
                        const std::vector<std::string>& changed) {
    // The document's reads are replaced first; then each other document reading a changed name is
    // collected and marked.
    if (read.empty()) {
        index.aliases_read.remove(uri);
    } else {
        index.aliases_read.insert(uri, std::move(read));
    }
    if (changed.empty()) return;
    std::vector<std::string> readers;
    index.aliases_read.for_each([&](const std::string& reader, const std::vector<std::string>& names) {
        if (reader == uri) return;
        const bool reads_one = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return std::find(changed.begin(), changed.end(), name) != changed.end();
        });
        if (reads_one) readers.push_back(reader);
    });
    for (const std::string& reader : readers) index.alias_readers_out_of_date.insert(reader);
}

std::vector<std::string> take_alias_readers_out_of_date(WorkspaceIndex& index) {
    std::vector<std::string> taken;
    // Keys are copied, then removed one by one; only keys this call removed are returned, so two
    // concurrent takers never return the same document, and later additions wait for the next
    // call.
    for (const std::string& uri : index.alias_readers_out_of_date.keys()) {
        if (index.alias_readers_out_of_date.remove(uri)) taken.push_back(uri);
    }
    return taken;
}

std::vector<std::string> index_file_aliases(WorkspaceIndex& index, const std::string& uri, const AliasTable& aliases) {
    std::vector<std::string> changed;
    // Alias names are few: the document's old ones are found among them all.
    for (const std::string& name : index.type_aliases.keys()) {
        if (aliases.contains(name)) continue;
        // A name no longer defined here loses this document's definition; if the name vanished
        // after keys(), update makes an empty map and the false return erases it again.
        index.type_aliases.update(name, [&](std::map<std::string, AliasColumnArgs>& definitions) {
            if (definitions.erase(uri) != 0) changed.push_back(name);
            return !definitions.empty();
        });
    }
    for (const auto& entry : aliases) {
        // Named apart: a lambda may not capture a structured binding in C++20
        // as some compilers read it.
        const std::string& name = entry.first;
        const AliasColumnArgs& args = entry.second;
        index.type_aliases.update(name, [&](std::map<std::string, AliasColumnArgs>& definitions) {
            const auto [at, added] = definitions.try_emplace(uri, args);
            // Changed means added or different: old {A: x, B: y} and new {B: y, C: z} give A from
            // the first loop and C here, not B.
            if (added || !(at->second == args)) changed.push_back(name);
            at->second = args;
            return true;
        });
    }
    return changed;
}

WorkspaceAliases snapshot_type_aliases(const WorkspaceIndex& index) {
    WorkspaceAliases out;
    index.type_aliases.for_each([&](const std::string& name, const std::map<std::string, AliasColumnArgs>& definitions) {
        out.emplace(name, definitions);
    });
    return out;
}

SyntaxTree document_tree(const WorkspaceIndex& index, const std::string& uri, std::string_view text) {
    // A reparse base with equal text returns its tree as is; other text is reparsed from it, and
    // an empty result falls through to the stored tree, then to a full parse.
    if (std::optional<ParsedText> base = index.reparse_bases.get(uri); base && base->text) {
        if (*base->text == text) return base->tree;
        if (SyntaxTree tree = parsing::reparse_python(text, base->tree, *base->text)) return tree;
    }
    if (std::optional<SyntaxTree> stored = index.file_trees.get(uri); stored && *stored) return *stored;
    return parsing::parse_python(text);
}

}  // namespace tavrik
