/*
 * Resolves class names written in one document to models indexed from any document, and table
 * names to the class that maps them. resolve_model_name copies a class's entries out of
 * `models_named`, then narrows them to one. It narrows by module for a qualified name; otherwise
 * it takes the only model, then the one the document imports, then the document's own. The
 * ambiguity check, foreign key targets and the unresolved list all build on it. Record reads go
 * through with_model_record, which reads under the `file_models` guard. columns_may_be_missing
 * walks the bases upward by name through that guard, and names_workspace_subclass scans
 * `file_classes`.
 */
#include "index/model_lookups.hpp"

#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "parsing/workspace_classes.hpp"
#include "util/text.hpp"

namespace tavrik {

namespace {

// The one model among `models`, or none. A class a document defines twice
// is as ambiguous as one two documents define.
std::optional<ModelLocation> sole_model(const std::vector<ModelLocation>& models) {
    // Both none and several give no model: a list holding two entries from the same document is as
    // undecided as two documents.
    if (models.size() != 1) return std::nullopt;
    return models.front();
}

// The one of `models` in a document `keep` accepts.
template <typename Keep>
std::optional<ModelLocation> sole_model_where(const std::vector<ModelLocation>& models, Keep&& keep) {
    // The kept entries must come to exactly one, so two matches in the accepted documents give
    // none.
    std::vector<ModelLocation> kept;
    for (const ModelLocation& m : models) {
        if (keep(m.uri)) kept.push_back(m);
    }
    return sole_model(kept);
}

// The module the document `from_uri` imports `name` from, when it does.
std::optional<std::string> imported_module(const WorkspaceIndex& index, std::string_view from_uri,
                                           const std::string& name) {
    std::optional<std::string> module;
    index.file_imports.with(std::string(from_uri), [&](const parsing::FromImports& imports) {
        const auto it = imports.find(name);
        // The module is taken only when the entry found under `name` also has `name` as its second
        // part.
        if (it != imports.end() && it->second.second == name) module = it->second.first;
    });
    return module;
}

}  // namespace

std::optional<ModelLocation> resolve_model_name(const WorkspaceIndex& index, std::string_view name,
                                                std::string_view from_uri) {
    const std::size_t dot = name.rfind('.');
    const std::string class_name(class_name_of(name));
    std::vector<ModelLocation> models;
    // A copy, so the filtering below runs outside the map's guard.
    index.models_named.with(class_name, [&models](const std::vector<ModelLocation>& named) { models = named; });
    // A qualified name is decided by its module alone. For `app.post.Post` with Post in two files,
    // only the one in the `app.post` document is kept, with no fallback to imports or the
    // document's own class.
    if (dot != std::string_view::npos) {
        const std::string_view module = name.substr(0, dot);
        return sole_model_where(models, [&](const std::string& uri) {
            return parsing::is_module_document(uri, module, from_uri);
        });
    }
    // A single model wins even when the document neither imports nor defines it. Without
    // `from_uri`, none or several give none here.
    if (std::optional<ModelLocation> only = sole_model(models); only || from_uri.empty()) return only;
    if (const std::optional<std::string> module = imported_module(index, from_uri, class_name)) {
        std::optional<ModelLocation> imported = sole_model_where(models, [&](const std::string& uri) {
            return parsing::is_module_document(uri, *module, from_uri);
        });
        // A package that passes the class on from another of its files
        // decides nothing here.
        if (imported) return imported;
    }
    // The last resort is the document's own definition, and only when it defines the class exactly
    // once.
    return sole_model_where(models, [&](const std::string& uri) { return uri == from_uri; });
}

bool is_ambiguous_model_name(const WorkspaceIndex& index, const std::string& class_name, std::string_view from_uri) {
    bool several = false;
    index.models_named.with(class_name, [&several](const std::vector<ModelLocation>& models) {
        several = !sole_model(models).has_value();
    });
    // Ambiguous needs both: the name does not have exactly one model, and resolving it from
    // `from_uri` still fails. When the callback does not run, `several` stays false.
    return several && !resolve_model_name(index, class_name, from_uri);
}

std::string_view class_name_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // `a.b.C` gives `C`, and `C` stays `C`.
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

bool names_some_model(const WorkspaceIndex& index, std::string_view name) {
    return index.models_by_name.contains(std::string(class_name_of(name)));
}

std::optional<ModelInfo> lookup_model_record(const WorkspaceIndex& index, const std::string& class_name,
                                             std::string_view from_uri) {
    std::optional<ModelInfo> found;
    with_model_record(index, class_name, from_uri, [&found](const ModelInfo& m) { found = m; });
    return found;
}

std::optional<std::string> model_table_name(const WorkspaceIndex& index, const std::string& class_name,
                                            std::string_view from_uri) {
    std::optional<std::string> table;
    with_model_record(index, class_name, from_uri, [&table](const ModelInfo& m) { table = m.tablename; });
    return table;
}

namespace {

// The class name every model mapping `table` has; none when no model maps
// it, or models of several names do.
std::optional<std::string> table_class_name(const WorkspaceIndex& index, const std::string& table) {
    std::optional<std::string> name;
    bool several = false;
    index.models_of_table.with(table, [&](const std::vector<ModelLocation>& models) {
        for (const ModelLocation& m : models) {
            // Once a second name turns up, `several` stays true: User, User, Account gives true.
            several = several || (name && *name != m.name);
            name = m.name;
        }
    });
    return several ? std::nullopt : name;
}

}  // namespace

std::optional<std::string> fk_target_class(const WorkspaceIndex& index, const std::string& table,
                                           std::string_view from_uri) {
    // When no model maps the table, a class named like the table string is taken, as when a
    // foreign key names the class.
    if (!index.models_of_table.contains(table)) {
        if (index.models_by_name.contains(table)) return table;
        return std::nullopt;
    }
    // Copies of one class in several documents are told apart by the name.
    std::optional<std::string> name = table_class_name(index, table);
    if (!name || is_ambiguous_model_name(index, *name, from_uri)) return std::nullopt;
    return name;
}

std::map<std::string, std::vector<std::string>> unresolved_model_names(const WorkspaceIndex& index) {
    std::map<std::string, std::vector<std::string>> unresolved;
    const auto note = [&](const std::string& name, const std::string& uri) {
        // Each name is noted once, by the first document in which it stays ambiguous; later
        // documents add nothing.
        if (unresolved.contains(name) || !is_ambiguous_model_name(index, name, uri)) return;
        std::set<std::string> uris;
        index.models_named.with(name, [&uris](const std::vector<ModelLocation>& models) {
            for (const ModelLocation& m : models) uris.insert(m.uri);
        });
        // The set drops duplicate documents and orders them by bytes.
        unresolved.emplace(name, std::vector<std::string>(uris.begin(), uris.end()));
    };
    const auto note_classes = [&](const std::string& uri, const std::vector<ModelInfo>& classes) {
        for (const ModelInfo& cls : classes) {
            for (const auto& [key, rel] : cls.relationships) note(rel.target, uri);
            for (const auto& [key, column] : cls.columns) {
                if (!column.args.foreign_key) continue;
                // A foreign key's table counts only when models of a single name map it.
                if (std::optional<std::string> name = table_class_name(index, column.args.foreign_key->table)) {
                    note(*name, uri);
                }
            }
        }
    };
    index.file_models.for_each(note_classes);
    index.file_declaring_classes.for_each(note_classes);
    return unresolved;
}

namespace {

// The class a superclass entry names: `models.User[int]` names `User`.
std::string base_class_name(std::string_view written) {
    // `models.User[int]` becomes `models.User`, then `User`, and trailing blanks are trimmed.
    written = written.substr(0, written.find('['));
    if (const std::size_t dot = written.rfind('.'); dot != std::string_view::npos) written = written.substr(dot + 1);
    return std::string(util::trim_trailing_blanks(written));
}

}  // namespace

bool columns_may_be_missing(const WorkspaceIndex& index, const ModelInfo& model) {
    return columns_may_be_missing(index, model.name, model.bases, model.columns_incomplete);
}

bool columns_may_be_missing(const WorkspaceIndex& index, const std::string& name, const std::vector<std::string>& bases,
                            bool columns_incomplete) {
    if (columns_incomplete) return true;
    // The model's own name is seeded so a base chain leading back to it stops.
    std::set<std::string> visited{name};
    std::vector<std::string> pending;
    for (const std::string& base : bases) pending.push_back(base_class_name(base));
    while (!pending.empty()) {
        const std::string next = std::move(pending.back());
        pending.pop_back();
        // Names already seen are skipped, so cycles and shared ancestors are visited once.
        if (!visited.insert(next).second) continue;
        // Read under the file's guard, followed outside it.
        bool incomplete = false;
        std::vector<std::string> further;
        // No document is given, so a base name several documents define resolves to none and is
        // not followed further.
        with_model_record(index, next, [&](const ModelInfo& base) {
            incomplete = base.columns_incomplete;
            further = base.bases;
        });
        // One incomplete ancestor anywhere up the chain decides the answer.
        if (incomplete) return true;
        for (const std::string& base : further) pending.push_back(base_class_name(base));
    }
    return false;
}

bool names_workspace_subclass(const WorkspaceIndex& index, const std::string& name) {
    bool found = false;
    index.file_classes.for_each([&](const std::string&, const parsing::FileClasses& classes) {
        // Once found, the remaining documents are passed over; a document with no class list is
        // skipped.
        if (found || !classes) return;
        for (const parsing::WorkspaceClass& cls : *classes) {
            // Any base at all counts, whether or not it is a class of the workspace.
            if (cls.name == name && !cls.bases.empty()) {
                found = true;
                return;
            }
        }
    });
    return found;
}

}  // namespace tavrik
