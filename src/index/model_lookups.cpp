#include "index/model_lookups.hpp"

#include <set>
#include <string_view>
#include <vector>

#include "util/text.hpp"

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

namespace {

// The class a superclass entry names: `models.User[int]` names `User`.
std::string base_class_name(std::string_view written) {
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
    std::set<std::string> visited{name};
    std::vector<std::string> pending;
    for (const std::string& base : bases) pending.push_back(base_class_name(base));
    while (!pending.empty()) {
        const std::string next = std::move(pending.back());
        pending.pop_back();
        if (!visited.insert(next).second) continue;
        // Read under the file's guard, followed outside it.
        bool incomplete = false;
        std::vector<std::string> further;
        with_model_record(index, next, [&](const ModelInfo& base) {
            incomplete = base.columns_incomplete;
            further = base.bases;
        });
        if (incomplete) return true;
        for (const std::string& base : further) pending.push_back(base_class_name(base));
    }
    return false;
}

bool names_workspace_subclass(const WorkspaceIndex& index, const std::string& name) {
    bool found = false;
    index.file_classes.for_each([&](const std::string&, const parsing::FileClasses& classes) {
        if (found || !classes) return;
        for (const parsing::WorkspaceClass& cls : *classes) {
            if (cls.name == name && !cls.bases.empty()) {
                found = true;
                return;
            }
        }
    });
    return found;
}

}  // namespace tavrik
