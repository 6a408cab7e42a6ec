// The two entry points of the model rules: each runs its checks over every
// model of the list, in list order, and the checks of one model in a fixed
// order, which is the order of its diagnostics.
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "index/model_lookups.hpp"
#include "rules/model_rule_checks.hpp"
#include "rules/relationship_cycles.hpp"
#include "rules/rule_table.hpp"
#include "rules/rules.hpp"

namespace tavrik::rules {

namespace {

// Models that inherit one attribute from a class of their file each find
// what is wrong with it at the line that declares it: the finding is told
// once, where it first came.
void drop_repeated(std::vector<Diagnostic>& found) {
    using Key = std::tuple<Position, Position, std::string, std::string>;
    std::set<Key> seen;
    std::erase_if(found, [&](const Diagnostic& d) {
        return !seen.emplace(d.range.start, d.range.end, d.code, d.message).second;
    });
}

}  // namespace

std::vector<Diagnostic> check_model_consistency(const std::string& uri, const std::vector<ModelInfo>& models,
                                                const WorkspaceIndex& index, const TableNameMap& tables) {
    std::vector<Diagnostic> out;

    for (const ModelInfo& model : models) {
        check_table_declaration(model, tables, index, out);
        if (!model.columns.empty()) {
            check_nullable_foreign_keys(model, out);
            check_foreign_key_targets(model, uri, index, out);
        }
        if (!model.relationships.empty()) check_relationships(model, uri, index, out);
    }

    for (const NodeRange& range : relationship_cycle_ranges(models)) {
        out.push_back(report(range, "TVRK-H410"));
    }
    drop_repeated(out);
    return out;
}

std::vector<Diagnostic> check_declaring_classes(const std::string& uri, const std::vector<ModelInfo>& classes,
                                                const WorkspaceIndex& index) {
    std::vector<Diagnostic> out;
    for (const ModelInfo& cls : classes) {
        check_nullable_foreign_keys(cls, out);
        check_foreign_key_targets(cls, uri, index, out);
        check_attribute_relationships(cls, index, out);
        check_column_declarations(cls, out);
        check_backrefs(cls, out);
    }
    return out;
}

std::vector<Diagnostic> check_model_practices(const std::string& uri, const std::vector<ModelInfo>& models,
                                              const WorkspaceIndex& index) {
    std::vector<Diagnostic> out;
    for (const ModelInfo& model : models) {
        check_primary_key_and_constraint_names(model, index, out);
        check_column_declarations(model, out);
        check_ambiguous_foreign_keys(model, uri, index, out);
        check_relationship_loading(model, uri, index, out);
        check_backrefs(model, out);
    }
    drop_repeated(out);
    return out;
}

}  // namespace tavrik::rules
