// The one table of rules: per code its severity, message template, opt-in,
// quick fix, fix applicability and help line, read wherever a rule is named.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "parsing/records.hpp"
#include "rules/diagnostic.hpp"

namespace tavrik::rules {

// How safely `check --fix` applies a rule's quick fix; None when it has none.
enum class FixApplicability : uint8_t { Safe, Unsafe, None };

// The quick fix the code actions offer for a rule's diagnostics.
enum class QuickFix : uint8_t { None, AddTablename, FixBackPopulates, RewriteCascade };

struct Rule {
    std::string_view code;  // "TVRK-", the severity's letter, the group digit and two more
    Severity severity = Severity::Warning;
    std::string_view message_template;  // each "{}" filled in order by fill_template
    bool opt_in = false;                // outside the recommended set: on only where selected
    QuickFix quick_fix = QuickFix::None;
    FixApplicability fix = FixApplicability::None;
    std::string_view help;  // the text report's help line; empty when there is none
};

// Ordered by group, then by number within the group.
// Columns: code, severity, message template, opt-in, quick fix, fix applicability, help.
inline constexpr std::array kRules = std::to_array<Rule>({
    // 1: models and tables
    {"TVRK-W101", Severity::Warning,
     "Model `{}` has no __tablename__",
     false, QuickFix::AddTablename, FixApplicability::Unsafe, "add `__tablename__ = \"table_name\"` to the class body"},
    {"TVRK-E102", Severity::Error,
     "Duplicate table name `{}` (also used by `{}`)",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-E103", Severity::Error,
     "Duplicate column `{}` on model `{}`",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-W104", Severity::Warning,
     "Model `{}` has no primary key; add primary_key=True to a column or a PrimaryKeyConstraint",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-E105", Severity::Error,
     "Column `{}` not found on model `{}` (in {})",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-H106", Severity::Hint,
     "{} has no name; add name= or set a naming_convention so migrations can target it",
     false, QuickFix::None, FixApplicability::None, ""},
    // 2: columns
    {"TVRK-W201", Severity::Warning,
     "Column `{}` is nullable but type is not Optional",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-H202", Severity::Hint,
     "Column `{}.{}` is typed Optional but declared nullable=False; the annotation and the column disagree",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-W203", Severity::Warning,
     "Mutable default `{}` on `{}.{}` is shared across rows; wrap it in a callable, e.g. default=list",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-W204", Severity::Warning,
     "Column `{}.{}` sets both default and server_default; they can diverge \u2014 keep one",
     true, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-H205", Severity::Hint,
     "DateTime column `{}.{}` is timezone-naive; pass timezone=True",
     false, QuickFix::None, FixApplicability::None, ""},
    // 3: foreign keys
    {"TVRK-E301", Severity::Error,
     "Foreign key references unknown table `{}`",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-E302", Severity::Error,
     "Foreign key column `{}` not found on `{}`",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-W303", Severity::Warning,
     "FK type mismatch: `{}` is `{}` but `{}.{}` is `{}`",
     false, QuickFix::None, FixApplicability::None, "align the column type with the FK target, or change the target"},
    {"TVRK-W304", Severity::Warning,
     "Relationship `{}.{}` is ambiguous: `{}` has {} FKs to `{}`; add foreign_keys=",
     false, QuickFix::None, FixApplicability::None, ""},
    // 4: relationships
    {"TVRK-E401", Severity::Error,
     "Relationship target `{}` not found",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-W402", Severity::Warning,
     "`{}.{}.back_populates` should be \"{}\" but is {}",
     false, QuickFix::FixBackPopulates, FixApplicability::Safe,
     "update `back_populates` to match the attribute name on the other side"},
    {"TVRK-W403", Severity::Warning,
     "Attribute `{}` not found on `{}`",
     false, QuickFix::FixBackPopulates, FixApplicability::Safe, "add a matching `back_populates` on the target model"},
    {"TVRK-W404", Severity::Warning,
     "`{}` has uselist={} but annotation is {}",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-W405", Severity::Warning,
     "Annotation says `{}` but relationship() argument says `{}`",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-H406", Severity::Hint,
     "No foreign key found for relationship `{}`",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-H407", Severity::Hint,
     "One-to-one relationship `{}` but FK column `{}` is not unique",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-W408", Severity::Warning,
     "Unknown cascade option `{}`",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-W409", Severity::Warning,
     "`delete-orphan` cascade requires `delete` or `all`",
     false, QuickFix::RewriteCascade, FixApplicability::Unsafe,
     "valid cascade values: all, save-update, merge, expunge, delete, delete-orphan"},
    {"TVRK-H410", Severity::Hint,
     "Circular relationship detected",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-W411", Severity::Warning,
     "Self-referential relationship `{}.{}` needs remote_side= to orient the self-join",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-W413", Severity::Warning,
     "Relationship `{}.{}` is typed as a scalar but `{}.{}` is a many-to-many collection; use Mapped[list[{}]]",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-H414", Severity::Hint,
     "Scalar relationship `{}.{}` uses lazy=\"select\" (N+1 risk); consider lazy=\"joined\"",
     true, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-H415", Severity::Hint,
     "Collection relationship `{}.{}` uses lazy=\"joined\" (row blow-up); prefer lazy=\"selectin\"",
     false, QuickFix::None, FixApplicability::None, ""},
    // 5: legacy usage
    {"TVRK-W501", Severity::Warning,
     "`{}.{}` uses `backref` (legacy); declare an explicit back_populates pair instead",
     false, QuickFix::None, FixApplicability::None, ""},
    // 7: migrations
    {"TVRK-W701", Severity::Warning,
     "down_revision `{}` not found in migration chain",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-W702", Severity::Warning,
     "Multiple head revisions detected: {}",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-H703", Severity::Hint,
     "Table `{}` not found in indexed models",
     false, QuickFix::None, FixApplicability::None, ""},
    {"TVRK-W704", Severity::Warning,
     "op.{} uses None as the constraint name; name the constraint explicitly (or rely on a "
     "configured naming_convention) so the migration is reproducible and targetable",
     false, QuickFix::None, FixApplicability::None, ""},
});

// The rule of `code`; null when no rule has that code.
constexpr const Rule* find_rule(std::string_view code) {
    for (const Rule& rule : kRules) {
        if (rule.code == code) return &rule;
    }
    return nullptr;
}

// The rule of a code written in the source: a code that no rule has stops
// the build.
consteval const Rule& rule(std::string_view code) {
    const Rule* found = find_rule(code);
    if (!found) throw "no rule has this code";
    return *found;
}

// A diagnostic of `rule` at `range`, its message the rule's template with
// each "{}" filled by the next of `args`.
Diagnostic report(const Rule& rule, std::initializer_list<std::string_view> args, const NodeRange& range);

}  // namespace tavrik::rules
