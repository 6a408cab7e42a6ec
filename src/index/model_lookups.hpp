// Cross-file lookups of models over the index: the record a class name
// places, its table, and the class a table name stands for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "index/index.hpp"

namespace tavrik {

// Several models of one class name: which one a name means cannot be told,
// so a lookup by that name finds none.
bool is_ambiguous_model_name(const WorkspaceIndex& index, const std::string& class_name);

// The one model of class `class_name`, read in place; false when there is
// none or the name is ambiguous. `read` runs under the file's guard, so it
// reads in place and copies only what it keeps; it must not touch
// `file_models` itself.
template <typename Read>
bool with_model_record(const WorkspaceIndex& index, const std::string& class_name, Read&& read) {
    if (is_ambiguous_model_name(index, class_name)) return false;
    const std::optional<ModelLocation> location = index.models_by_name.get(class_name);
    if (!location) return false;
    bool found = false;
    index.file_models.with(location->uri, [&](const std::vector<ModelInfo>& models) {
        // The position is where the name stood when the document was
        // indexed; a list replaced since then is scanned instead.
        if (location->position < models.size() && models[location->position].name == class_name) {
            read(models[location->position]);
            found = true;
            return;
        }
        for (const ModelInfo& m : models) {
            if (m.name != class_name) continue;
            read(m);
            found = true;
            return;
        }
    });
    return found;
}

// A copy of the model with_model_record reads.
std::optional<ModelInfo> lookup_model_record(const WorkspaceIndex& index, const std::string& class_name);
std::optional<std::string> model_table_name(const WorkspaceIndex& index, const std::string& class_name);
// The class a foreign key's table names: the one model mapping the table, or
// a class of that name when no model maps it; none when several models map it.
std::optional<std::string> fk_target_class(const WorkspaceIndex& index, const std::string& table);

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
