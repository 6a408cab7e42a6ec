/*
 * Runs the first model rule set over the models of one document and returns their diagnostics in
 * one vector. compute_model_diagnostics takes the models in order and runs the table-name,
 * duplicate-column and table-argument checks on each. It runs the four foreign-key checks only
 * when the model has columns, and the relationship checks only when it has relationships. The
 * cycle hints for the whole list come after every model. The table-name map comes from the index,
 * either whole or cut down to the tables these models declare. The foreign-key column and type
 * checks find the target model through the index lookups and skip targets whose columns are
 * incomplete.
 */
#include "features/f01.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "features/f01_cycles.hpp"
#include "features/f01_relationships.hpp"
#include "index/model_lookups.hpp"
#include "parsing/extractor.hpp"
#include "rules/catalogue.hpp"

namespace tavrik::features::f01 {

namespace {

using rules::fill_template;
using rules::make_diagnostic;
using namespace rules::severity;

// Bases that make a class the declarative base itself rather than a mapped
// table; compared whole, so a qualified or subscripted base does not count.
bool is_declarative_root(const ModelInfo& model) {
    constexpr std::array<std::string_view, 3> roots{"DeclarativeBase", "DeclarativeBaseNoMeta", "MappedAsDataclass"};
    for (const std::string& base : model.bases) {
        for (std::string_view root : roots) {
            if (base == root) return true;
        }
    }
    return false;
}

// A model without __tablename__ gets W101 unless one of its bases is a declarative root. A model
// with one gets E102 when the map lists at least two classes for its table. The message names the
// first listed class that is not this model, and only that one. For example, tables["users"] =
// {"User", "Account", "Member"} while checking User gives a single error naming Account.
void check_table_name(const ModelInfo& model, const TableNameMap& tables, std::vector<Diagnostic>& out) {
    if (!model.tablename) {
        if (is_declarative_root(model)) return;
        out.push_back(make_diagnostic("TVRK-W101", kWarning, fill_template("Model `{}` has no __tablename__", {model.name}),
                                      model.name_range));
        return;
    }
    auto entry = tables.find(*model.tablename);
    // No entry, or a single declaring class, means no duplicate. An entry listing this model's own
    // name twice passes this test, but the loop below skips both names, so nothing is reported.
    if (entry == tables.end() || entry->second.size() < 2) return;
    for (const std::string& other : entry->second) {
        if (other == model.name) continue;
        out.push_back(make_diagnostic("TVRK-E102", kError,
                                      fill_template("Duplicate table name `{}` (also used by `{}`)", {*model.tablename, other}),
                                      model.name_range));
        return;
    }
}

// One E103 for each recorded duplicate, placed on the duplicate's own range rather than on the
// model name.
void check_duplicate_columns(const ModelInfo& model, std::vector<Diagnostic>& out) {
    for (const auto& [name, range] : model.duplicate_columns) {
        out.push_back(make_diagnostic("TVRK-E103", kError,
                                      fill_template("Duplicate column `{}` on model `{}`", {name, model.name}), range));
    }
}

// The position of the first string argument that names a column. An Index
// begins with its own name; a CheckConstraint holds SQL and a constraint name,
// never a column.
std::size_t first_column_argument(const TableArg& arg, std::size_t count) {
    if (arg.kind == "Index") return 1;
    // Returning `count` makes the loop in check_table_arg_columns start at its end, so no argument
    // of a CheckConstraint is ever checked.
    if (arg.kind == "CheckConstraint") return count;
    return 0;
}

void check_table_arg_columns(const ModelInfo& model, std::vector<Diagnostic>& out) {
    if (model.columns_incomplete) return;  // the column may come from a base nothing here can read
    for (const TableArg& arg : model.table_args) {
        // The smaller of the two list sizes keeps the indexing below in bounds when a name has no
        // matching range. Any names beyond that size go unchecked.
        const std::size_t count = std::min(arg.columns.size(), arg.column_ranges.size());
        for (std::size_t i = first_column_argument(arg, count); i < count; ++i) {
            // Names are matched against the keys of the model's column map.
            if (model.columns.count(arg.columns[i])) continue;
            out.push_back(make_diagnostic(
                "TVRK-E105", kError,
                fill_template("Column `{}` not found on model `{}` (in {})", {arg.columns[i], model.name, arg.kind}),
                arg.column_ranges[i]));
        }
    }
}

// W201 fires on a non-primary-key foreign-key column that is nullable, either by the computed flag
// or by an explicit nullable=True, and whose annotation is neither Optional nor Other.
void check_nullable_foreign_keys(const ModelInfo& model, std::vector<Diagnostic>& out) {
    for (const auto& [key, column] : model.columns) {
        const ColumnArgs& args = column.args;
        if (!args.foreign_key || !(args.nullable || args.nullable_true_given) || args.primary_key) continue;
        const PyType::Kind kind = column.py_type.kind;
        if (kind == PyType::Kind::Optional || kind == PyType::Kind::Other) continue;
        out.push_back(make_diagnostic("TVRK-W201", kWarning,
                                      fill_template("Column `{}` is nullable but type is not Optional", {column.name}),
                                      column.name_range));
    }
}

void check_foreign_key_tables(const ModelInfo& model, const WorkspaceIndex& index, std::vector<Diagnostic>& out) {
    for (const auto& [key, column] : model.columns) {
        if (!column.args.foreign_key) continue;
        const ForeignKeyTarget& fk = *column.args.foreign_key;
        // A key passes when its table is a known table name, or when it is exactly the name of a
        // model. So a key that names the class instead of the table is not reported here.
        if (is_known_table(index, fk.table) || index.models_by_name.contains(fk.table)) continue;
        out.push_back(make_diagnostic("TVRK-E301", kError,
                                      fill_template("Foreign key references unknown table `{}`", {fk.table}), fk.range));
    }
}

// Reads the model a foreign key's table names, in place; false when there is
// none. `read` gets the model's class name and the model.
template <typename Read>
bool with_foreign_key_target(const WorkspaceIndex& index, const ForeignKeyTarget& fk, Read&& read) {
    const std::optional<std::string> cls = fk_target_class(index, fk.table);
    if (!cls) return false;
    // Passes through the result of with_model_record, so this returns false when the resolved
    // class has no record, even though a class name was found.
    return with_model_record(index, *cls, [&](const ModelInfo& model) { read(*cls, model); });
}

void check_foreign_key_columns(const ModelInfo& model, const WorkspaceIndex& index, std::vector<Diagnostic>& out) {
    for (const auto& [key, column] : model.columns) {
        if (!column.args.foreign_key) continue;
        const ForeignKeyTarget& fk = *column.args.foreign_key;
        std::optional<std::string> lacking;  // the target's class name when it has no such column
        with_foreign_key_target(index, fk, [&](const std::string& cls, const ModelInfo& target) {
            // `lacking` is set only when the target's columns are complete and do not include the
            // key's column. An unresolved target leaves it empty, so an unknown table gets E301
            // from check_foreign_key_tables but never also E302.
            if (!target.columns_incomplete && !target.columns.count(fk.column)) lacking = cls;
        });
        if (!lacking) continue;
        out.push_back(make_diagnostic("TVRK-E302", kError,
                                      fill_template("Foreign key column `{}` not found on `{}`", {fk.column, *lacking}),
                                      fk.range));
    }
}

const PyType& strip_optional(const PyType& type) {
    const PyType* t = &type;
    while (t->kind == PyType::Kind::Optional && t->inner) t = t->inner.get();
    return *t;
}

void check_foreign_key_types(const ModelInfo& model, const WorkspaceIndex& index, std::vector<Diagnostic>& out) {
    for (const auto& [key, column] : model.columns) {
        if (!column.args.foreign_key) continue;
        const ForeignKeyTarget& fk = *column.args.foreign_key;
        std::string target_class;
        std::optional<PyType> referenced;  // the type of the column the key points at
        with_foreign_key_target(index, fk, [&](const std::string& cls, const ModelInfo& target) {
            // A column of a base nothing here can read may override the one found.
            if (target.columns_incomplete) return;
            auto it = target.columns.find(fk.column);
            if (it == target.columns.end()) return;
            target_class = cls;
            referenced = it->second.py_type;
        });
        // An unresolved target, an incomplete target or a missing column leaves `referenced`
        // empty, and no W303 follows.
        if (!referenced) continue;
        const PyType& ours = strip_optional(column.py_type);
        const PyType& theirs = strip_optional(*referenced);
        // Only the variants are compared: two SQL types, lists or quoted
        // names never disagree here whatever they hold.
        if (ours.kind == PyType::Kind::Other || theirs.kind == PyType::Kind::Other || ours.kind == theirs.kind) continue;
        // The message prints both full types with their Optional wrappers, even though the
        // comparison used the unwrapped ones. Optional[int] against int is no mismatch, while int
        // against str is.
        out.push_back(make_diagnostic(
            "TVRK-W303", kWarning,
            fill_template("FK type mismatch: `{}` is `{}` but `{}.{}` is `{}`",
                          {column.name, parsing::format_python_type(column.py_type), target_class, fk.column,
                           parsing::format_python_type(*referenced)}),
            fk.range));
    }
}

}  // namespace

// Copies the index's models_of_table into a plain map, keeping each table's class names in the
// index's order.
TableNameMap build_table_name_map(const WorkspaceIndex& index) {
    TableNameMap tables;
    index.models_of_table.for_each([&](const std::string& table, const std::vector<ModelLocation>& models) {
        std::vector<std::string>& names = tables[table];
        for (const ModelLocation& m : models) names.push_back(m.name);
    });
    return tables;
}

TableNameMap build_table_name_map(const WorkspaceIndex& index, const std::vector<ModelInfo>& models) {
    TableNameMap tables;
    for (const ModelInfo& m : models) {
        // A table already in the map is skipped, so two models of this list that share a table
        // copy its declarers only once. A table the index does not know still gets an empty entry,
        // which check_table_name treats as having fewer than two declarers.
        if (!m.tablename || tables.contains(*m.tablename)) continue;
        std::vector<std::string>& names = tables[*m.tablename];
        index.models_of_table.with(*m.tablename, [&names](const std::vector<ModelLocation>& declared) {
            for (const ModelLocation& d : declared) names.push_back(d.name);
        });
    }
    return tables;
}

std::vector<Diagnostic> compute_model_diagnostics(const std::vector<ModelInfo>& models, const WorkspaceIndex& index) {
    return compute_model_diagnostics(models, index, build_table_name_map(index, models));
}

std::vector<Diagnostic> compute_model_diagnostics(const std::vector<ModelInfo>& models, const WorkspaceIndex& index,
                                                  const TableNameMap& tables) {
    std::vector<Diagnostic> out;

    for (const ModelInfo& model : models) {
        check_table_name(model, tables, out);
        check_duplicate_columns(model, out);
        check_table_arg_columns(model, out);
        // The four foreign-key checks only loop over columns, so skipping them for a model without
        // columns changes no output.
        if (!model.columns.empty()) {
            check_nullable_foreign_keys(model, out);
            check_foreign_key_tables(model, index, out);
            check_foreign_key_columns(model, index, out);
            check_foreign_key_types(model, index, out);
        }
        if (!model.relationships.empty()) check_relationships(model, index, out);
    }

    // One H410 hint for each range the cycle search returns, appended after every per-model
    // diagnostic.
    for (const NodeRange& range : relationship_cycle_ranges(models)) {
        out.push_back(make_diagnostic("TVRK-H410", kHint, "Circular relationship detected", range));
    }
    return out;
}

}  // namespace tavrik::features::f01
