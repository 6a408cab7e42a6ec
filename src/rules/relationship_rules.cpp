// The relationship rules: targets, back_populates pairs, uselist against the
// annotation, foreign keys behind scalar relationships, cascade options,
// self-references, loading strategies and legacy backref usage.
#include <array>
#include <climits>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "index/model_lookups.hpp"
#include "rules/message_template.hpp"
#include "rules/model_rule_checks.hpp"
#include "rules/rule_table.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavrik::rules {

namespace {

constexpr std::array<std::string_view, 7> kCascadeTokens{
    "all", "save-update", "merge", "expunge", "delete", "delete-orphan", "refresh-expire"};

bool is_known_cascade(std::string_view option) {
    for (std::string_view token : kCascadeTokens) {
        if (option == token) return true;
    }
    return false;
}

// The comma-separated entries of a cascade text, trimmed, empty ones dropped.
std::vector<std::string_view> cascade_options(std::string_view cascade) {
    std::vector<std::string_view> options;
    std::size_t start = 0;
    while (start <= cascade.size()) {
        std::size_t comma = cascade.find(',', start);
        if (comma == std::string_view::npos) comma = cascade.size();
        std::string_view option = util::trim_white_space(cascade.substr(start, comma - start));
        if (!option.empty()) options.push_back(option);
        start = comma + 1;
    }
    return options;
}

// Whether a column's foreign key names the model called `target_class`,
// by class name or by its table name.
bool points_to(const ColumnInfo& column, const std::string& target, const std::optional<std::string>& target_table) {
    if (!column.args.foreign_key) return false;
    const std::string& table = column.args.foreign_key->table;
    return table == class_name_of(target) || (target_table && table == *target_table);
}

NodeRange target_or_statement(const RelationshipInfo& rel) { return rel.target_range.value_or(rel.range); }

void check_targets_exist(const ModelInfo& model, const WorkspaceIndex& index, std::vector<Diagnostic>& out) {
    for (const auto& [key, rel] : model.relationships) {
        if (rel.inherited) continue;  // checked where it is declared
        // A Python name is bound to something whenever the code runs.
        if (rel.target.empty() || rel.target_is_name) continue;
        if (names_some_model(index, rel.target) || index.model_by_table.contains(rel.target)) continue;
        // A subclass without a table of its own is mapped all the same.
        if (names_workspace_subclass(index, rel.target)) continue;
        out.push_back(report(target_or_statement(rel), "TVRK-E401", rel.target));
    }
}

// What the counterpart says back: its back_populates when known, whether
// it may pass one at all, and the class it points at.
struct CounterpartBack {
    std::optional<std::string> value;
    bool may_pass = false;
    std::string target;
};

// The mapped classes the model `name` is or derives from, however far up;
// none when a class of the chain may have bases tavrik cannot read.
std::optional<std::set<std::string>> mapped_lineage(const WorkspaceIndex& index, const std::string& name) {
    std::set<std::string> lineage;
    std::vector<std::string> pending{name};
    while (!pending.empty()) {
        const std::string next = std::move(pending.back());
        pending.pop_back();
        if (!lineage.insert(next).second) continue;
        std::optional<ModelInfo> model = lookup_model_record(index, next);
        if (!model || columns_may_be_missing(index, *model)) return std::nullopt;
        for (std::string& base : model->bases) {
            if (index.models_by_name.contains(base)) pending.push_back(std::move(base));
        }
    }
    return lineage;
}

// Whether the counterpart points at a class SQLAlchemy will not take as
// this model: neither the model nor one it derives from or that derives from
// it. A target that cannot be read is taken as this model.
bool points_elsewhere(const ModelInfo& model, const std::string& counterpart_target, const WorkspaceIndex& index) {
    if (counterpart_target.empty() || class_name_of(counterpart_target) == model.name) return false;
    const std::optional<std::set<std::string>> mine = mapped_lineage(index, model.name);
    const std::optional<std::set<std::string>> theirs =
        mapped_lineage(index, std::string(class_name_of(counterpart_target)));
    return mine && theirs && !mine->count(std::string(class_name_of(counterpart_target))) &&
           !theirs->count(model.name);
}

void check_back_populates(const ModelInfo& model, const std::string& uri, const WorkspaceIndex& index,
                          std::vector<Diagnostic>& out) {
    for (const auto& [key, rel] : model.relationships) {
        // Only a plain literal has a value to check.
        if (!rel.back_populates) continue;
        const std::string& back = *rel.back_populates;
        const std::optional<ModelLocation> target = resolve_model_name(index, rel.target, uri);
        if (!target) continue;
        std::optional<CounterpartBack> counterpart;
        const bool target_found = with_model_at(index, *target, [&](const ModelInfo& target_model) {
            auto it = target_model.relationships.find(back);
            if (it != target_model.relationships.end()) {
                counterpart = CounterpartBack{it->second.back_populates, may_pass_back_populates(it->second),
                                              it->second.target};
            }
        });
        if (!target_found) continue;
        const NodeRange range = rel.back_populates_range.value_or(rel.range);
        if (!counterpart) {
            out.push_back(report(range, "TVRK-W403", back, rel.target));
            continue;
        }
        const std::optional<std::string>& theirs = counterpart->value;
        // Whatever it names, a counterpart pointing at another class cannot
        // name this relationship back.
        if (!is_ambiguous_model_name(index, model.name) && points_elsewhere(model, counterpart->target, index)) {
            const std::string value = theirs ? fill_template("\"{}\"", {*theirs}) : std::string("absent");
            const std::string actual = fill_template("{} on a relationship to `{}`", {value, counterpart->target});
            out.push_back(report(range, "TVRK-W402", rel.target, back, rel.name, actual));
            continue;
        }
        if (theirs && *theirs == rel.name) continue;
        // Whether the counterpart points back at this class or at another
        // class of the same name cannot be told.
        if (is_ambiguous_model_name(index, model.name, target->uri)) continue;
        // A value that is no plain literal, or a `**` argument, may well
        // name this relationship.
        if (!theirs && counterpart->may_pass) continue;
        const std::string actual = theirs ? fill_template("\"{}\"", {*theirs}) : std::string("absent");
        out.push_back(report(range, "TVRK-W402", rel.target, back, rel.name, actual));
    }
}

void check_uselist(const ModelInfo& model, std::vector<Diagnostic>& out) {
    for (const auto& [key, rel] : model.relationships) {
        if (rel.inherited) continue;  // checked where it is declared
        if (!rel.uselist || *rel.uselist == rel.is_list) continue;
        out.push_back(report(rel.range, "TVRK-W404", rel.name, *rel.uselist ? "true" : "false",
                             rel.is_list ? "List" : "scalar"));
    }
}

void check_annotation_agrees(const ModelInfo& model, std::vector<Diagnostic>& out) {
    for (const auto& [key, rel] : model.relationships) {
        if (rel.inherited) continue;  // checked where it is declared
        if (!rel.target_arg || !rel.annotation_target) continue;
        // `"app.post.Post"` and `Mapped["Post"]` name one class.
        if (class_name_of(*rel.target_arg) == class_name_of(*rel.annotation_target)) continue;
        out.push_back(report(target_or_statement(rel), "TVRK-W405", *rel.annotation_target, *rel.target_arg));
    }
}

// Any one of the ways a scalar relationship can be backed by a foreign key.
// The tests have no side effects, so the two by column name, which need no
// lookup in the index, go first.
bool has_foreign_key_for(const ModelInfo& model, const std::string& uri, const RelationshipInfo& rel,
                         const WorkspaceIndex& index) {
    const std::string& target = rel.target;
    if (model.columns.count(fill_template("{}_id", {rel.name}))) return true;
    // Text that is not valid UTF-8 has only its ASCII letters lowered, so
    // that no byte is replaced.
    const std::string target_class(class_name_of(target));
    const std::string lowered =
        util::is_valid_utf8(target_class) ? util::lower_case(target_class) : util::ascii_lower_case(target_class);
    if (model.columns.count(fill_template("{}_id", {lowered}))) return true;
    const std::optional<std::string> target_table = model_table_name(index, target, uri);
    for (const auto& [key, column] : model.columns) {
        if (points_to(column, target, target_table)) return true;
    }
    const std::string& own_table = model.tablename ? *model.tablename : model.name;
    bool points_back = false;
    bool target_found = false;
    std::vector<std::string> target_bases;
    bool target_incomplete = false;
    with_model_record(index, target, uri, [&](const ModelInfo& target_model) {
        target_found = true;
        target_bases = target_model.bases;
        target_incomplete = target_model.columns_incomplete;
        for (const auto& [key, column] : target_model.columns) {
            if (!column.args.foreign_key) continue;
            const std::string& table = column.args.foreign_key->table;
            if (table == model.name || table == own_table) {
                points_back = true;
                return;
            }
        }
    });
    if (points_back) return true;
    // The key may lie in a base of the target that nothing here can read.
    return target_found && columns_may_be_missing(index, target_class, target_bases, target_incomplete);
}

void check_scalar_foreign_keys(const ModelInfo& model, const std::string& uri, const WorkspaceIndex& index,
                               std::vector<Diagnostic>& out) {
    for (const auto& [key, rel] : model.relationships) {
        if (rel.is_list || rel.secondary || rel.target.empty()) continue;
        // None, or several classes of the name of which the one meant cannot be told.
        if (!resolve_model_name(index, rel.target, uri)) continue;
        if (has_foreign_key_for(model, uri, rel, index)) continue;
        // The key may lie in a base of the model that nothing here can read.
        if (columns_may_be_missing(index, model)) continue;
        out.push_back(report(rel.name_range, "TVRK-H406", rel.name));
    }
}

// Whether the relationship holds one object: `uselist=False`, or a scalar
// annotation without `uselist=`. An unannotated one without `uselist=` is a
// collection or not by its join, which is not read here.
bool holds_one(const RelationshipInfo& rel) {
    if (rel.is_list) return false;
    return rel.uselist ? !*rel.uselist : rel.annotation_target.has_value();
}

// Whether the other side of `rel` of `model` is known to hold one object:
// the relationship of the target that `back_populates` names, or else the
// one relationship of the target pointing back whose back_populates names
// `rel`. No other side, a collection, a `backref=` (which makes a collection
// unless told otherwise) or a back_populates of unknown value on either side
// is not.
bool other_side_holds_one(const ModelInfo& model, const RelationshipInfo& rel, const std::string& uri,
                          const WorkspaceIndex& index) {
    if (rel.backref || (!rel.back_populates && may_pass_back_populates(rel))) return false;
    if (is_ambiguous_model_name(index, model.name)) return false;
    bool one = false;
    with_model_record(index, rel.target, uri, [&](const ModelInfo& target) {
        if (rel.back_populates) {
            const auto it = target.relationships.find(*rel.back_populates);
            one = it != target.relationships.end() && class_name_of(it->second.target) == model.name && holds_one(it->second);
            return;
        }
        std::size_t naming = 0;
        bool unknown = false;
        for (const auto& [name, other] : target.relationships) {
            if (class_name_of(other.target) != model.name) continue;
            if (other.back_populates == rel.name) {
                ++naming;
                one = holds_one(other);
            }
            unknown = unknown || (!other.back_populates && may_pass_back_populates(other));
        }
        if (naming != 1 || unknown) one = false;
    });
    return one;
}

void check_one_to_one_unique(const ModelInfo& model, const std::string& uri, const WorkspaceIndex& index,
                             std::vector<Diagnostic>& out) {
    for (const auto& [key, rel] : model.relationships) {
        if (!rel.uselist || *rel.uselist || rel.is_list) continue;
        // Whatever uselist says, a key on this side makes this the many side
        // of a many-to-one unless the other side holds one object too.
        if (!other_side_holds_one(model, rel, uri, index)) continue;
        const std::optional<std::string> target_table = model_table_name(index, rel.target, uri);
        for (const auto& [column_key, column] : model.columns) {
            if (!points_to(column, rel.target, target_table) || column.args.unique || column.args.primary_key) continue;
            out.push_back(report(column.name_range, "TVRK-H407", rel.name, column.name));
        }
    }
}

void check_cascade_tokens(const ModelInfo& model, std::vector<Diagnostic>& out) {
    for (const auto& [key, rel] : model.relationships) {
        if (rel.inherited) continue;  // checked where it is declared
        if (!rel.cascade) continue;
        const NodeRange range = rel.cascade_range.value_or(rel.range);
        for (std::string_view option : cascade_options(*rel.cascade)) {
            if (is_known_cascade(option)) continue;
            out.push_back(report(range, "TVRK-W408", option));
        }
    }
}

void check_delete_orphan(const ModelInfo& model, std::vector<Diagnostic>& out) {
    for (const auto& [key, rel] : model.relationships) {
        if (rel.inherited) continue;  // checked where it is declared
        if (!rel.cascade) continue;
        bool orphan = false;
        bool deletes = false;
        for (std::string_view option : cascade_options(*rel.cascade)) {
            orphan = orphan || option == "delete-orphan";
            deletes = deletes || option == "delete" || option == "all";
        }
        if (!orphan || deletes) continue;
        out.push_back(report(rel.cascade_range.value_or(rel.range), "TVRK-W409"));
    }
}

// The relationship of the target model that `rel.back_populates` names.
std::optional<RelationshipInfo> counterpart_of(const RelationshipInfo& rel, const std::string& uri,
                                               const WorkspaceIndex& index) {
    if (!rel.back_populates) return std::nullopt;
    std::optional<RelationshipInfo> counterpart;
    with_model_record(index, rel.target, uri, [&](const ModelInfo& target) {
        auto it = target.relationships.find(*rel.back_populates);
        if (it != target.relationships.end()) counterpart = it->second;
    });
    return counterpart;
}

void check_scalar_relationship(const ModelInfo& model, const std::string& uri, const RelationshipInfo& rel,
                               const WorkspaceIndex& index, std::vector<Diagnostic>& out) {
    if (class_name_of(rel.target) == model.name && !rel.remote_side_given) {
        out.push_back(report(rel.name_range, "TVRK-W411", model.name, rel.name));
    }

    const std::optional<RelationshipInfo> counterpart = counterpart_of(rel, uri, index);
    // A scalar over a key of its own paired with a collection over a
    // secondary table runs over another join: a list would not mend it.
    if (!rel.uselist && rel.secondary && counterpart && counterpart->is_list && counterpart->secondary) {
        out.push_back(
            report(rel.name_range, "TVRK-W413", model.name, rel.name, rel.target, *rel.back_populates, rel.target));
    }

    // The scalar end of a one-to-one pair is loaded per row by design. A
    // back_populates of unknown value hides the counterpart, and a lazy= of
    // unknown value, or a `**` argument that may set it, hides the loading:
    // either leaves the question open.
    const bool one_to_one = counterpart && !counterpart->is_list;
    const bool unknown = (!rel.back_populates && may_pass_back_populates(rel)) ||
                         (!rel.lazy && (rel.lazy_given || rel.keyword_splat)) ||
                         (rel.back_populates && is_ambiguous_model_name(index, rel.target, uri));
    if (!one_to_one && !unknown && (!rel.lazy || *rel.lazy == "select")) {
        out.push_back(report(rel.name_range, "TVRK-H414", model.name, rel.name));
    }
}

void check_collection_relationship(const ModelInfo& model, const RelationshipInfo& rel, std::vector<Diagnostic>& out) {
    if (rel.lazy && *rel.lazy == "joined") {
        out.push_back(report(rel.name_range, "TVRK-H415", model.name, rel.name));
    }
}

void check_backref(const ModelInfo& model, const RelationshipInfo& rel, std::vector<Diagnostic>& out) {
    if (!rel.backref || rel.inherited) return;
    out.push_back(report(rel.name_range, "TVRK-W501", model.name, rel.name));
}

}  // namespace

void check_attribute_relationships(const ModelInfo& model, const WorkspaceIndex& index, std::vector<Diagnostic>& out) {
    check_targets_exist(model, index, out);
    check_uselist(model, out);
    check_annotation_agrees(model, out);
    check_cascade_tokens(model, out);
    check_delete_orphan(model, out);
}

void check_relationships(const ModelInfo& model, const std::string& uri, const WorkspaceIndex& index,
                         std::vector<Diagnostic>& out) {
    check_targets_exist(model, index, out);
    check_back_populates(model, uri, index, out);
    check_uselist(model, out);
    check_annotation_agrees(model, out);
    check_scalar_foreign_keys(model, uri, index, out);
    check_one_to_one_unique(model, uri, index, out);
    check_cascade_tokens(model, out);
    check_delete_orphan(model, out);
}

void check_relationship_loading(const ModelInfo& model, const std::string& uri, const WorkspaceIndex& index,
                                std::vector<Diagnostic>& out) {
    for (const auto& [name, rel] : model.relationships) {
        if (rel.is_list) {
            check_collection_relationship(model, rel, out);
        } else {
            check_scalar_relationship(model, uri, rel, index, out);
        }
    }
}

void check_backrefs(const ModelInfo& model, std::vector<Diagnostic>& out) {
    for (const auto& [name, rel] : model.relationships) check_backref(model, rel, out);
}

}  // namespace tavrik::rules
