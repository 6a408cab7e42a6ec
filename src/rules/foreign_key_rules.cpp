// The foreign-key rules: the table and column a key names, the type of the
// column it points at, and relationships over more than one key to a model.
#include <optional>
#include <string>

#include "index/model_lookups.hpp"
#include "parsing/extractor.hpp"
#include "rules/model_rule_checks.hpp"
#include "rules/rule_table.hpp"

namespace tavrik::rules {

namespace {

void check_foreign_key_tables(const ModelInfo& model, const WorkspaceIndex& index, std::vector<Diagnostic>& out) {
    // A table tavrik does not know may be one whose name it cannot read, in
    // the MetaData the key's string is looked up in.
    if (!every_table_name_read_for(index, model)) return;
    for (const auto& [key, column] : model.columns) {
        if (!column.args.foreign_key || column.inherited) continue;
        const ForeignKeyTarget& fk = *column.args.foreign_key;
        if (is_known_table(index, fk.table) || index.models_by_name.contains(fk.table)) continue;
        out.push_back(report(fk.range, "TVRK-E301", fk.table));
    }
}

// Reads the model a foreign key's table names, in place; false when there is
// none. `read` gets the model's class name and the model.
template <typename Read>
bool with_foreign_key_target(const WorkspaceIndex& index, const std::string& uri, const ForeignKeyTarget& fk,
                             Read&& read) {
    const std::optional<std::string> cls = fk_target_class(index, fk.table, uri);
    if (!cls) return false;
    return with_model_record(index, *cls, uri, [&](const ModelInfo& model) { read(*cls, model); });
}

void check_foreign_key_columns(const ModelInfo& model, const std::string& uri, const WorkspaceIndex& index,
                               std::vector<Diagnostic>& out) {
    for (const auto& [key, column] : model.columns) {
        if (!column.args.foreign_key || column.inherited) continue;
        const ForeignKeyTarget& fk = *column.args.foreign_key;
        std::optional<std::string> lacking;  // the target's class name when it has no such column
        std::vector<std::string> bases;
        bool incomplete = false;
        with_foreign_key_target(index, uri, fk, [&](const std::string& cls, const ModelInfo& target) {
            if (target.columns.count(fk.column)) return;
            lacking = cls;
            bases = target.bases;
            incomplete = target.columns_incomplete;
        });
        if (!lacking || columns_may_be_missing(index, *lacking, bases, incomplete)) continue;
        out.push_back(report(fk.range, "TVRK-E302", fk.column, *lacking));
    }
}

const PyType& strip_optional(const PyType& type) {
    const PyType* t = &type;
    while (t->kind == PyType::Kind::Optional && t->inner) t = t->inner.get();
    return *t;
}

void check_foreign_key_types(const ModelInfo& model, const std::string& uri, const WorkspaceIndex& index,
                             std::vector<Diagnostic>& out) {
    for (const auto& [key, column] : model.columns) {
        if (!column.args.foreign_key || column.inherited) continue;
        const ForeignKeyTarget& fk = *column.args.foreign_key;
        std::string target_class;
        std::optional<PyType> referenced;  // the type of the column the key points at
        std::vector<std::string> bases;
        bool incomplete = false;
        with_foreign_key_target(index, uri, fk, [&](const std::string& cls, const ModelInfo& target) {
            auto it = target.columns.find(fk.column);
            if (it == target.columns.end()) return;
            target_class = cls;
            referenced = it->second.py_type;
            bases = target.bases;
            incomplete = target.columns_incomplete;
        });
        if (!referenced) continue;
        // A column of a base nothing here can read may override the one found.
        if (columns_may_be_missing(index, target_class, bases, incomplete)) continue;
        const PyType& ours = strip_optional(column.py_type);
        const PyType& theirs = strip_optional(*referenced);
        // Only the variants are compared: two SQL types, lists or quoted
        // names never disagree here whatever they hold.
        if (ours.kind == PyType::Kind::Other || theirs.kind == PyType::Kind::Other || ours.kind == theirs.kind) continue;
        out.push_back(report(fk.range, "TVRK-W303", column.name, parsing::format_python_type(column.py_type),
                             target_class, fk.column, parsing::format_python_type(*referenced)));
    }
}

void check_ambiguous_foreign_key(const ModelInfo& model, const std::string& uri, const RelationshipInfo& rel,
                                 const WorkspaceIndex& index, std::vector<Diagnostic>& out) {
    if (rel.foreign_keys_given || rel.target.empty()) return;
    const std::optional<std::string> table = model_table_name(index, rel.target, uri);
    const std::string_view target_class = class_name_of(rel.target);
    std::size_t count = 0;
    for (const auto& [name, column] : model.columns) {
        const auto& fk = column.args.foreign_key;
        if (fk && (fk->table == target_class || (table && fk->table == *table))) ++count;
    }
    if (count < 2) return;
    out.push_back(
        report(rel.name_range, "TVRK-W304", model.name, rel.name, model.name, std::to_string(count), rel.target));
}

}  // namespace

void check_foreign_key_targets(const ModelInfo& model, const std::string& uri, const WorkspaceIndex& index,
                               std::vector<Diagnostic>& out) {
    check_foreign_key_tables(model, index, out);
    check_foreign_key_columns(model, uri, index, out);
    check_foreign_key_types(model, uri, index, out);
}

void check_ambiguous_foreign_keys(const ModelInfo& model, const std::string& uri, const WorkspaceIndex& index,
                                  std::vector<Diagnostic>& out) {
    for (const auto& [name, rel] : model.relationships) check_ambiguous_foreign_key(model, uri, rel, index, out);
}

}  // namespace tavrik::rules
