// What every rule module shares: the diagnostic constructor, template
// filling, and the cross-file lookups over the index.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "index/index.hpp"
#include "rules/diagnostic.hpp"

namespace tavrik::rules {

Diagnostic make_diagnostic(std::string code, int severity, std::string message, const NodeRange& range);

// Fills each "{}" of `tmpl` with the next argument, left to right; inserted
// text is never scanned again.
std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> args);

// The model that `models_by_name` places for `class_name`: the first of that
// name in its file. `read` runs under the file's guard, so it reads in place
// and copies only what it keeps; it must not touch `file_models` itself.
template <typename Read>
bool with_model_record(const WorkspaceIndex& index, const std::string& class_name, Read&& read) {
    const std::optional<ModelLocation> location = index.models_by_name.get(class_name);
    if (!location) return false;
    bool found = false;
    index.file_models.with(location->uri, [&](const std::vector<ModelInfo>& models) {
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
std::optional<std::string> fk_target_class(const WorkspaceIndex& index, const std::string& table);

}  // namespace tavrik::rules
