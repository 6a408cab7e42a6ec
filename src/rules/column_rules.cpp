// The column rules: nullability against the annotation, mutable and doubled
// defaults, and time zones.
#include <string>
#include <string_view>

#include "rules/catalogue.hpp"
#include "rules/model_rule_checks.hpp"
#include "util/utf8.hpp"

namespace tavrik::rules {

namespace {

using namespace severity;

bool is_mutable_default(std::string_view written) {
    const std::string_view d = util::trim_white_space(written);
    if (d.starts_with("dict(") || d.starts_with("list(") || d.starts_with("set(")) return true;
    return (d.starts_with('[') && d.ends_with(']')) || (d.starts_with('{') && d.ends_with('}'));
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_naive_datetime(const PyType& t) {
    switch (t.kind) {
        case PyType::Kind::DateTime:
            return true;
        case PyType::Kind::Optional:
            // One level only: Optional[Optional[datetime]] is left alone.
            return t.inner && t.inner->kind == PyType::Kind::DateTime;
        case PyType::Kind::Sql:
            if (!equals_ignoring_ascii_case(t.text, "datetime")) return false;
            for (const std::string& arg : t.args) {
                if (arg.find("timezone") != std::string::npos) return false;
            }
            return true;
        default:
            return false;
    }
}

void check_column(const ModelInfo& model, const ColumnInfo& column, std::vector<Diagnostic>& out) {
    const ColumnArgs& args = column.args;
    if (args.nullable_false_given && column.py_type.kind == PyType::Kind::Optional) {
        out.push_back(make_diagnostic("TVRK-H202", kHint,
                                      fill_template("Column `{}.{}` is typed Optional but declared nullable=False; "
                                                    "the annotation and the column disagree",
                                                    {model.name, column.name}),
                                      column.name_range));
    }
    if (args.default_value && is_mutable_default(*args.default_value)) {
        out.push_back(make_diagnostic("TVRK-W203", kWarning,
                                      fill_template("Mutable default `{}` on `{}.{}` is shared across rows; wrap it "
                                                    "in a callable, e.g. default=list",
                                                    {*args.default_value, model.name, column.name}),
                                      column.name_range));
    }
    if (args.default_value && args.server_default) {
        out.push_back(make_diagnostic("TVRK-W204", kWarning,
                                      fill_template("Column `{}.{}` sets both default and server_default; they can "
                                                    "diverge \u2014 keep one",
                                                    {model.name, column.name}),
                                      column.name_range));
    }
    if (is_naive_datetime(column.py_type)) {
        out.push_back(make_diagnostic(
            "TVRK-H205", kHint,
            fill_template("DateTime column `{}.{}` is timezone-naive; pass timezone=True", {model.name, column.name}),
            column.name_range));
    }
}

}  // namespace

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

void check_column_declarations(const ModelInfo& model, std::vector<Diagnostic>& out) {
    for (const auto& [name, column] : model.columns) check_column(model, column, out);
}

}  // namespace tavrik::rules
