#include "index/index.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <unordered_map>

#include "parsing/python.hpp"

namespace tavrik {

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
        const auto it = std::find_if(models.rbegin(), models.rend(), [&](const ModelLocation& m) {
            return m.uri == uri && m.name == name;
        });
        if (it != models.rend()) models.erase(std::next(it).base());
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
    return index.bases.complete_out_of_date(
        [&](const std::string& uri) { return index.file_models.get(uri); },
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
    std::string environment = look();
    std::lock_guard lock(mutex_);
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
    index.bases.set_classes(uri, classes);
    index.file_classes.insert(uri, std::move(classes));
}

namespace {

// Takes `uri` off the documents declaring each of `tables`; a table no
// document declares any more leaves the map.
void withdraw_tables(WorkspaceIndex& index, const std::string& uri, const std::vector<std::string>& tables) {
    for (const std::string& table : tables) {
        index.declared_tables.update(table, [&](std::vector<std::string>& uris) {
            if (auto it = std::find(uris.begin(), uris.end(), uri); it != uris.end()) uris.erase(it);
            return !uris.empty();
        });
    }
}

}  // namespace

void index_file_tables(WorkspaceIndex& index, const std::string& uri, std::vector<std::string> tables) {
    index.file_tables.with(uri, [&](const std::vector<std::string>& old) { withdraw_tables(index, uri, old); });
    for (const std::string& table : tables) {
        index.declared_tables.update(table, [&](std::vector<std::string>& uris) {
            uris.push_back(uri);
            return true;
        });
    }
    index.file_tables.insert(uri, std::move(tables));
}

void index_file_declaring_classes(WorkspaceIndex& index, const std::string& uri, std::vector<ModelInfo> classes) {
    if (classes.empty()) {
        index.file_declaring_classes.remove(uri);
    } else {
        index.file_declaring_classes.insert(uri, std::move(classes));
    }
}

void index_file_table_naming(WorkspaceIndex& index, const std::string& uri, const parsing::TableNaming& naming) {
    if (naming.unread_names) {
        index.files_with_unread_table_names.insert(uri);
    } else {
        index.files_with_unread_table_names.remove(uri);
    }
    if (naming.naming_convention) {
        index.files_with_naming_convention.insert(uri);
    } else {
        index.files_with_naming_convention.remove(uri);
    }
}

bool every_table_name_read(const WorkspaceIndex& index) { return index.files_with_unread_table_names.empty(); }

bool naming_convention_configured(const WorkspaceIndex& index) { return !index.files_with_naming_convention.empty(); }

bool is_known_table(const WorkspaceIndex& index, const std::string& table) {
    return index.model_by_table.contains(table) || index.declared_tables.contains(table);
}

void store_document_text(WorkspaceIndex& index, const std::string& uri, std::string text) {
    index.file_texts.insert(uri, std::move(text));
    index.text_versions.insert(uri, index.last_text_version.fetch_add(1) + 1);
}

void forget_document_text(WorkspaceIndex& index, const std::string& uri) {
    index.file_texts.remove(uri);
    index.text_versions.remove(uri);
}

void note_analysed_text(WorkspaceIndex& index, const std::string& uri, const std::string* text) {
    std::optional<uint64_t> version;
    if (text && is_current_text(index, uri, *text)) version = index.text_versions.get(uri);
    if (version) {
        index.analysed_versions.insert(uri, *version);
    } else {
        index.analysed_versions.remove(uri);
    }
}

bool analysed_as_stored(const WorkspaceIndex& index, const std::string& uri) {
    const std::optional<uint64_t> stored = index.text_versions.get(uri);
    return !stored || stored == index.analysed_versions.get(uri);
}

bool is_current_text(const WorkspaceIndex& index, const std::string& uri, const std::string& text) {
    bool current = true;
    index.file_texts.with(uri, [&](const std::string& stored) { current = stored == text; });
    return current;
}

void remove_file_from_index(WorkspaceIndex& index, const std::string& uri) {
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
    index.files_with_unread_table_names.remove(uri);
    index.files_with_naming_convention.remove(uri);
    index.file_declaring_classes.remove(uri);
}

AliasTable snapshot_type_aliases(const WorkspaceIndex& index) {
    AliasTable out;
    index.type_aliases.for_each([&](const std::string& name, const AliasColumnArgs& args) { out.emplace(name, args); });
    return out;
}

SyntaxTree document_tree(const WorkspaceIndex& index, const std::string& uri, std::string_view text) {
    if (std::optional<ParsedText> base = index.reparse_bases.get(uri); base && base->text) {
        if (*base->text == text) return base->tree;
        if (SyntaxTree tree = parsing::reparse_python(text, base->tree, *base->text)) return tree;
    }
    if (std::optional<SyntaxTree> stored = index.file_trees.get(uri); stored && *stored) return *stored;
    return parsing::parse_python(text);
}

}  // namespace tavrik
