#include "index/model_lookups.hpp"

namespace tavrik {

namespace {

bool holds_several(const ConcurrentMap<std::vector<ModelLocation>>& declared, const std::string& key) {
    bool several = false;
    declared.with(key, [&several](const std::vector<ModelLocation>& models) { several = models.size() > 1; });
    return several;
}

}  // namespace

bool is_ambiguous_model_name(const WorkspaceIndex& index, const std::string& class_name) {
    return holds_several(index.models_named, class_name);
}

std::optional<ModelInfo> lookup_model_record(const WorkspaceIndex& index, const std::string& class_name) {
    std::optional<ModelInfo> found;
    with_model_record(index, class_name, [&found](const ModelInfo& m) { found = m; });
    return found;
}

std::optional<std::string> model_table_name(const WorkspaceIndex& index, const std::string& class_name) {
    std::optional<std::string> table;
    with_model_record(index, class_name, [&table](const ModelInfo& m) { table = m.tablename; });
    return table;
}

std::optional<std::string> fk_target_class(const WorkspaceIndex& index, const std::string& table) {
    if (holds_several(index.models_of_table, table)) return std::nullopt;
    if (auto cls = index.model_by_table.get(table)) return cls;
    if (index.models_by_name.contains(table)) return table;
    return std::nullopt;
}

}  // namespace tavrik
