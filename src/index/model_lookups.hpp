// Cross-file lookups of models over the index: the record a class name
// places, its table, and the class a table name stands for.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.hpp"

namespace tavrik {

// The model a class name means in the document `from_uri` (empty: in no
// document in particular). A module-qualified name (`app.post.Post`) means
// the class of its name in that module's file. A name several documents
// define means the one the document imports under that name, else its own,
// else none: which one is meant cannot be told.
std::optional<ModelLocation> resolve_model_name(const WorkspaceIndex& index, std::string_view name,
                                                std::string_view from_uri = {});

// Several documents define models of the name and nothing in the document
// `from_uri` tells which one it means, so a lookup by that name finds none.
bool is_ambiguous_model_name(const WorkspaceIndex& index, const std::string& class_name,
                             std::string_view from_uri = {});

// The class name a module-qualified name ends in; any other name itself.
std::string_view class_name_of(std::string_view name);

// Some model answers the name, the class name of a module-qualified name
// included, whether or not the name tells which one.
bool names_some_model(const WorkspaceIndex& index, std::string_view name);

// The model at `location`, read in place; false when its document no
// longer holds it. `read` runs under the file's guard, so it reads in place
// and copies only what it keeps; it must not touch `file_models` itself.
template <typename Read>
bool with_model_at(const WorkspaceIndex& index, const ModelLocation& location, Read&& read) {
    bool found = false;
    index.file_models.with(location.uri, [&](const std::vector<ModelInfo>& models) {
        // The position is where the name stood when the document was
        // indexed; a list replaced since then is scanned instead.
        if (location.position < models.size() && models[location.position].name == location.name) {
            read(models[location.position]);
            found = true;
            return;
        }
        for (const ModelInfo& m : models) {
            if (m.name != location.name) continue;
            read(m);
            found = true;
            return;
        }
    });
    return found;
}

// The model `class_name` means in the document `from_uri`
// (resolve_model_name), read in place as with_model_at reads it; false when
// there is none or which one is meant cannot be told.
template <typename Read>
bool with_model_record(const WorkspaceIndex& index, const std::string& class_name, std::string_view from_uri,
                       Read&& read) {
    const std::optional<ModelLocation> location = resolve_model_name(index, class_name, from_uri);
    return location && with_model_at(index, *location, read);
}

// The same in no document in particular: only a name one document defines.
template <typename Read>
bool with_model_record(const WorkspaceIndex& index, const std::string& class_name, Read&& read) {
    return with_model_record(index, class_name, std::string_view{}, read);
}

// A copy of the model with_model_record reads.
std::optional<ModelInfo> lookup_model_record(const WorkspaceIndex& index, const std::string& class_name,
                                             std::string_view from_uri = {});
std::optional<std::string> model_table_name(const WorkspaceIndex& index, const std::string& class_name,
                                            std::string_view from_uri = {});
// The class a foreign key's table names in the document `from_uri`: the
// one model mapping the table, or a class of that name when no model maps
// it; none when several classes map it, or several models of one name
// that the document does not tell apart.
std::optional<std::string> fk_target_class(const WorkspaceIndex& index, const std::string& table,
                                           std::string_view from_uri = {});

// The class names that some document writes (a relationship's target, the
// class of a foreign key's table) and that stay ambiguous there, each with
// the documents that define it, in byte order.
std::map<std::string, std::vector<std::string>> unresolved_model_names(const WorkspaceIndex& index);

// Whether `model` may hold columns tavrik cannot read: a base nothing
// explains, or a mapped class among its bases, however far up, that has
// such a base. A subclass inherits what its mapped base holds.
bool columns_may_be_missing(const WorkspaceIndex& index, const ModelInfo& model);
// The same for a model known by its name, its bases and its own mark, as
// read under a lookup's guard.
bool columns_may_be_missing(const WorkspaceIndex& index, const std::string& name, const std::vector<std::string>& bases,
                            bool columns_incomplete);

// Whether `name` is a class of the workspace that derives from another of
// its classes, such as a subclass sharing its base's table: a class
// SQLAlchemy maps even without a table of its own.
bool names_workspace_subclass(const WorkspaceIndex& index, const std::string& name);

}  // namespace tavrik
