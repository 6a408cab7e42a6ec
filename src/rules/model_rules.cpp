// The second model rule set: primary keys, constraint names, column defaults
// and time zones, foreign-key ambiguity, self-references, loading strategies
// and legacy backref usage.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "index/model_lookups.hpp"
#include "rules/catalogue.hpp"
#include "rules/rules.hpp"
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

void check_primary_key(const ModelInfo& model, std::vector<Diagnostic>& out) {
    // The key may come from a base nothing here can read.
    if (!model.tablename || model.columns_incomplete) return;
    for (const auto& [name, column] : model.columns) {
        // A value-less attribute typed with a project class may carry its key
        // through that type, so it counts as a key column.
        if (column.args.primary_key || column.args.imported_type) return;
    }
    for (const TableArg& arg : model.table_args) {
        if (arg.kind == "PrimaryKeyConstraint") return;
    }
    out.push_back(make_diagnostic(
        "TVRK-W104", kWarning,
        fill_template("Model `{}` has no primary key; add primary_key=True to a column or a PrimaryKeyConstraint",
                      {model.name}),
        model.name_range));
}

// An Index carries its name as its first positional string; `name=` names
// every kind.
bool has_constraint_name(const TableArg& arg) {
    if (arg.name) return true;
    return arg.kind == "Index" && !arg.columns.empty();
}

void check_constraint_names(const ModelInfo& model, std::vector<Diagnostic>& out) {
    for (const TableArg& arg : model.table_args) {
        if (arg.kind == "PrimaryKeyConstraint" || has_constraint_name(arg)) continue;
        out.push_back(make_diagnostic(
            "TVRK-H106", kHint,
            fill_template("{} has no name; add name= or set a naming_convention so migrations can target it",
                          {arg.kind}),
            arg.range));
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

void check_ambiguous_foreign_keys(const ModelInfo& model, const RelationshipInfo& rel, const WorkspaceIndex& index,
                                  std::vector<Diagnostic>& out) {
    if (rel.foreign_keys_given || rel.target.empty()) return;
    const std::optional<std::string> table = model_table_name(index, rel.target);
    std::size_t count = 0;
    for (const auto& [name, column] : model.columns) {
        const auto& fk = column.args.foreign_key;
        if (fk && (fk->table == rel.target || (table && fk->table == *table))) ++count;
    }
    if (count < 2) return;
    out.push_back(
        make_diagnostic("TVRK-W304", kWarning,
                        fill_template("Relationship `{}.{}` is ambiguous: `{}` has {} FKs to `{}`; add foreign_keys=",
                                      {model.name, rel.name, model.name, std::to_string(count), rel.target}),
                        rel.name_range));
}

// The relationship of the target model that `rel.back_populates` names.
std::optional<RelationshipInfo> counterpart_of(const RelationshipInfo& rel, const WorkspaceIndex& index) {
    if (!rel.back_populates) return std::nullopt;
    std::optional<RelationshipInfo> counterpart;
    with_model_record(index, rel.target, [&](const ModelInfo& target) {
        auto it = target.relationships.find(*rel.back_populates);
        if (it != target.relationships.end()) counterpart = it->second;
    });
    return counterpart;
}

void check_scalar_relationship(const ModelInfo& model, const RelationshipInfo& rel, const WorkspaceIndex& index,
                               std::vector<Diagnostic>& out) {
    if (rel.target == model.name && !rel.remote_side_given) {
        out.push_back(make_diagnostic("TVRK-W411", kWarning,
                                      fill_template("Self-referential relationship `{}.{}` needs remote_side= to "
                                                    "orient the self-join",
                                                    {model.name, rel.name}),
                                      rel.name_range));
    }

    const std::optional<RelationshipInfo> counterpart = counterpart_of(rel, index);
    if (!rel.uselist && counterpart && counterpart->is_list && counterpart->secondary) {
        out.push_back(make_diagnostic(
            "TVRK-W413", kWarning,
            fill_template("Relationship `{}.{}` is typed as a scalar but `{}.{}` is a many-to-many collection; use "
                          "Mapped[list[{}]]",
                          {model.name, rel.name, rel.target, *rel.back_populates, rel.target}),
            rel.name_range));
    }

    // The scalar end of a one-to-one pair is loaded per row by design. A
    // back_populates of unknown value hides the counterpart, and a `**`
    // argument may set lazy=: either leaves the question open.
    const bool one_to_one = counterpart && !counterpart->is_list;
    const bool unknown = (!rel.back_populates && may_pass_back_populates(rel)) || (!rel.lazy && rel.keyword_splat);
    if (!one_to_one && !unknown && (!rel.lazy || *rel.lazy == "select")) {
        out.push_back(make_diagnostic("TVRK-H414", kHint,
                                      fill_template("Scalar relationship `{}.{}` uses lazy=\"select\" (N+1 risk); "
                                                    "consider lazy=\"joined\"",
                                                    {model.name, rel.name}),
                                      rel.name_range));
    }
}

void check_collection_relationship(const ModelInfo& model, const RelationshipInfo& rel, std::vector<Diagnostic>& out) {
    if (rel.lazy && *rel.lazy == "joined") {
        out.push_back(make_diagnostic("TVRK-H415", kHint,
                                      fill_template("Collection relationship `{}.{}` uses lazy=\"joined\" (row "
                                                    "blow-up); prefer lazy=\"selectin\"",
                                                    {model.name, rel.name}),
                                      rel.name_range));
    }
}

void check_backref(const ModelInfo& model, const RelationshipInfo& rel, std::vector<Diagnostic>& out) {
    if (!rel.backref) return;
    Diagnostic d = make_diagnostic(
        "TVRK-W501", kWarning,
        fill_template("`{}.{}` uses `backref` (legacy); declare an explicit back_populates pair instead",
                      {model.name, rel.name}),
        rel.name_range);
    d.tags = {2};  // DiagnosticTag Deprecated
    out.push_back(std::move(d));
}

}  // namespace

std::vector<Diagnostic> check_model_rules(const std::vector<ModelInfo>& models, const WorkspaceIndex& index) {
    std::vector<Diagnostic> out;
    for (const ModelInfo& model : models) {
        check_primary_key(model, out);
        check_constraint_names(model, out);
        for (const auto& [name, column] : model.columns) check_column(model, column, out);

        for (const auto& [name, rel] : model.relationships) check_ambiguous_foreign_keys(model, rel, index, out);
        for (const auto& [name, rel] : model.relationships) {
            if (rel.is_list) {
                check_collection_relationship(model, rel, out);
            } else {
                check_scalar_relationship(model, rel, index, out);
            }
        }
        for (const auto& [name, rel] : model.relationships) check_backref(model, rel, out);
    }
    return out;
}

}  // namespace tavrik::rules
