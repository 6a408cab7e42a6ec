// The column rules: nullability against the annotation, mutable and doubled
// defaults, and time zones.
#include <string>
#include <string_view>

#include "rules/model_rule_checks.hpp"
#include "rules/rule_table.hpp"
#include "util/text.hpp"

namespace tavrik::rules {

namespace {

// True for a default written as a dict, list or set call, or as a bracketed or braced literal,
// after trimming white space: " [1, 2] " and "{}" count, but "tuple()" and a bare "list" do not.
bool is_mutable_default(std::string_view written) {
    const std::string_view d = util::trim_white_space(written);
    if (d.starts_with("dict(") || d.starts_with("list(") || d.starts_with("set(")) return true;
    return (d.starts_with('[') && d.ends_with(']')) || (d.starts_with('{') && d.ends_with('}'));
}

bool is_naive_datetime(const PyType& t) {
    switch (t.kind) {
        case PyType::Kind::DateTime:
            return true;
        case PyType::Kind::Optional:
            // One level only: Optional[Optional[datetime]] is left alone.
            return t.inner && t.inner->kind == PyType::Kind::DateTime;
        // A SQL type named datetime in any letter case counts as naive unless one of its written
        // arguments contains "timezone". So DateTime(timezone=True) passes and DateTime() is
        // reported.
        case PyType::Kind::Sql:
            if (!util::equals_ignoring_ascii_case(t.text, "datetime")) return false;
            for (const std::string& arg : t.args) {
                if (arg.find("timezone") != std::string::npos) return false;
            }
            return true;
        default:
            return false;
    }
}

// The four checks are independent, so one column can add up to four diagnostics, always in the
// order H202, W203, W204, H205.
void check_column(const ModelInfo& model, const ColumnInfo& column, std::vector<Diagnostic>& out) {
    const ColumnArgs& args = column.args;
    // Reported only when nullable=False was written out; a column that is merely non-nullable by
    // default is not compared with its Optional annotation.
    if (args.nullable_false_given && column.py_type.kind == PyType::Kind::Optional) {
        out.push_back(report(column.name_range, "TVRK-H202", model.name, column.name));
    }
    if (args.default_value && is_mutable_default(*args.default_value)) {
        out.push_back(report(column.name_range, "TVRK-W203", *args.default_value, model.name, column.name));
    }
    // Both defaults must be present; either one alone adds nothing.
    if (args.default_value && args.server_default) {
        out.push_back(report(column.name_range, "TVRK-W204", model.name, column.name));
    }
    if (is_naive_datetime(column.py_type)) {
        out.push_back(report(column.name_range, "TVRK-H205", model.name, column.name));
    }
}

}  // namespace

void check_nullable_foreign_keys(const ModelInfo& model, std::vector<Diagnostic>& out) {
    for (const auto& [key, column] : model.columns) {
        if (column.inherited) continue;  // checked where it is declared
        const ColumnArgs& args = column.args;
        // A key is considered only when its column is nullable, by default or because
        // nullable=True was given, and is not a primary key.
        if (!args.foreign_key || !(args.nullable || args.nullable_true_given) || args.primary_key) continue;
        const PyType::Kind kind = column.py_type.kind;
        // Optional and Other annotations are taken to fit a nullable key, so only a concrete type
        // without Optional is reported.
        if (kind == PyType::Kind::Optional || kind == PyType::Kind::Other) continue;
        out.push_back(report(column.name_range, "TVRK-W201", column.name));
    }
}

void check_column_declarations(const ModelInfo& model, std::vector<Diagnostic>& out) {
    for (const auto& [name, column] : model.columns) {
        if (!column.inherited) check_column(model, column, out);  // else checked where it is declared
    }
}

}  // namespace tavrik::rules
