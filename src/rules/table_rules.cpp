// The table rules: a table name for every mapped class, one class per table
// name, no column declared twice, table arguments that name real columns, a
// primary key, and named constraints.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "index/model_lookups.hpp"
#include "rules/model_rule_checks.hpp"
#include "rules/rule_table.hpp"

namespace tavrik::rules {

namespace {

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

void check_table_name(const ModelInfo& model, const TableNameMap& tables, std::vector<Diagnostic>& out) {
    if (!model.tablename) {
        // SQLAlchemy names the table, or the class maps none of its own.
        if (is_declarative_root(model) || model.tablename_unread || model.shares_table) return;
        out.push_back(report(model.name_range, "TVRK-W101", model.name));
        return;
    }
    auto entry = tables.find(*model.tablename);
    if (entry == tables.end() || entry->second.size() < 2) return;
    for (const std::string& other : entry->second) {
        if (other == model.name) continue;
        out.push_back(report(model.name_range, "TVRK-E102", *model.tablename, other));
        return;
    }
}

void check_duplicate_columns(const ModelInfo& model, std::vector<Diagnostic>& out) {
    for (const auto& [name, range] : model.duplicate_columns) {
        out.push_back(report(range, "TVRK-E103", name, model.name));
    }
}

// The position of the first string argument that names a column. An Index
// begins with its own name; a CheckConstraint holds SQL and a constraint name,
// never a column.
std::size_t first_column_argument(const TableArg& arg, std::size_t count) {
    if (arg.kind == "Index") return 1;
    if (arg.kind == "CheckConstraint") return count;
    return 0;
}

void check_table_arg_columns(const ModelInfo& model, const WorkspaceIndex& index, std::vector<Diagnostic>& out) {
    if (model.table_args.empty()) return;
    // The column may come from a base nothing here can read.
    if (columns_may_be_missing(index, model)) return;
    for (const TableArg& arg : model.table_args) {
        const std::size_t count = std::min(arg.columns.size(), arg.column_ranges.size());
        for (std::size_t i = first_column_argument(arg, count); i < count; ++i) {
            if (model.columns.count(arg.columns[i])) continue;
            out.push_back(report(arg.column_ranges[i], "TVRK-E105", arg.columns[i], model.name, arg.kind));
        }
    }
}

void check_primary_key(const ModelInfo& model, const WorkspaceIndex& index, std::vector<Diagnostic>& out) {
    if (!model.tablename) return;
    for (const auto& [name, column] : model.columns) {
        // A value-less attribute typed with a project class may carry its key
        // through that type, so it counts as a key column.
        if (column.args.primary_key || column.args.imported_type) return;
    }
    for (const TableArg& arg : model.table_args) {
        if (arg.kind == "PrimaryKeyConstraint") return;
    }
    // The key may come from a base nothing here can read.
    if (columns_may_be_missing(index, model)) return;
    out.push_back(report(model.name_range, "TVRK-W104", model.name));
}

// An Index carries its name as its first positional string; `name=` names
// every kind.
bool has_constraint_name(const TableArg& arg) {
    if (arg.name) return true;
    return arg.kind == "Index" && !arg.columns.empty();
}

void check_constraint_names(const ModelInfo& model, const WorkspaceIndex& index, std::vector<Diagnostic>& out) {
    if (model.table_args.empty() || naming_convention_configured(index)) return;  // the convention names them
    for (const TableArg& arg : model.table_args) {
        if (arg.kind == "PrimaryKeyConstraint" || has_constraint_name(arg)) continue;
        out.push_back(report(arg.range, "TVRK-H106", arg.kind));
    }
}

}  // namespace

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
        if (!m.tablename || tables.contains(*m.tablename)) continue;
        std::vector<std::string>& names = tables[*m.tablename];
        index.models_of_table.with(*m.tablename, [&names](const std::vector<ModelLocation>& declared) {
            for (const ModelLocation& d : declared) names.push_back(d.name);
        });
    }
    return tables;
}

void check_table_declaration(const ModelInfo& model, const TableNameMap& tables, const WorkspaceIndex& index,
                             std::vector<Diagnostic>& out) {
    check_table_name(model, tables, out);
    check_duplicate_columns(model, out);
    check_table_arg_columns(model, index, out);
}

void check_primary_key_and_constraint_names(const ModelInfo& model, const WorkspaceIndex& index,
                                            std::vector<Diagnostic>& out) {
    check_primary_key(model, index, out);
    check_constraint_names(model, index, out);
}

}  // namespace tavrik::rules
