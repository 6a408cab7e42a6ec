// The one table of rules: per code its severity, message template, what it
// reports, opt-in, quick fix, fix applicability and help line, read wherever
// a rule is named.
//
// Adding a rule starts here. A code is "TVRK-", the severity's letter (E, W,
// H), the group digit (1 models and tables, 2 columns, 3 foreign keys,
// 4 relationships, 5 legacy usage, 7 migrations) and two digits numbering the
// rule within its group. The three digits name the rule whatever its letter:
// no two rules share them, so with TVRK-H205 in the table a new column
// warning is TVRK-W206, not TVRK-W205. Rows stay in the order of their
// digits (tests/rules/rule_table_test.cpp checks both).
// The description is the "what it reports" cell of README's rule table, word
// for word; the same test file holds the two tables together (codes,
// severities, descriptions, opt-in, fixes), so a new row needs its README row.
// A rule reports through `report`, whose arguments must match the "{}" of
// its template in number, or the build stops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "parsing/records.hpp"
#include "rules/message_template.hpp"
#include "util/diagnostic.hpp"

namespace tavrik::rules {

// How safely `check --fix` applies a rule's quick fix; None when it has none.
enum class FixApplicability : uint8_t { Safe, Unsafe, None };

// The quick fix the code actions offer for a rule's diagnostics.
enum class QuickFix : uint8_t { None, AddTablename, FixBackPopulates, RewriteCascade };

struct Rule {
    std::string_view code = {};  // "TVRK-", the severity's letter, the group digit and two more
    Severity severity = Severity::Warning;
    std::string_view message_template = {};  // each "{}" filled in order by fill_template
    std::string_view description = {};       // what the rule reports, in README's words (markdown)
    bool opt_in = false;                     // outside the recommended set: on only where selected
    QuickFix quick_fix = QuickFix::None;
    FixApplicability fix = FixApplicability::None;
    std::string_view help = {};  // the text report's help line; empty when there is none
    bool deprecated = false;     // its findings carry the Deprecated tag, which editors often strike through
};

// Ordered by group, then by number within the group. A field left out holds
// its default: recommended, no fix, no help line, not deprecated.
inline constexpr std::array kRules = std::to_array<Rule>({
    // 1: models and tables
    {.code = "TVRK-W101", .severity = Severity::Warning,
     .message_template = "Model `{}` has no __tablename__",
     .description = "a model without `__tablename__`, that is a class deriving from a declarative base of the "
                    "same file (a class that also lists `DeclarativeBase`, `DeclarativeBaseNoMeta` or "
                    "`MappedAsDataclass` among its bases is exempt, and so is one whose table name is computed, "
                    "by itself or a base, or that has no table of its own)",
     .quick_fix = QuickFix::AddTablename, .fix = FixApplicability::Unsafe,
     .help = "add `__tablename__ = \"table_name\"` to the class body"},
    {.code = "TVRK-E102", .severity = Severity::Error,
     .message_template = "Duplicate table name `{}` (also used by `{}`)",
     .description = "two different model classes declare the same `__tablename__`; reported at each"},
    {.code = "TVRK-E103", .severity = Severity::Error,
     .message_template = "Duplicate column `{}` on model `{}`",
     .description = "an attribute defined twice in one class body; reported at each earlier definition"},
    {.code = "TVRK-W104", .severity = Severity::Warning,
     .message_template = "Model `{}` has no primary key; add primary_key=True to a column or a PrimaryKeyConstraint",
     .description = "a model with `__tablename__` but neither a `primary_key=True` column nor a "
                    "`PrimaryKeyConstraint`"},
    {.code = "TVRK-E105", .severity = Severity::Error,
     .message_template = "Column `{}` not found on model `{}` (in {})",
     .description = "a `UniqueConstraint`, `PrimaryKeyConstraint` or `Index` in `__table_args__` names a column "
                    "that is not an attribute of the model (an `Index`'s own name and `CheckConstraint` SQL are "
                    "not checked)"},
    {.code = "TVRK-H106", .severity = Severity::Hint,
     .message_template = "{} has no name; add name= or set a naming_convention so migrations can target it",
     .description = "a `UniqueConstraint`, `CheckConstraint` or `Index` in `__table_args__` without a name, so "
                    "migrations cannot target it; not reported when a model file configures "
                    "`MetaData(naming_convention=...)`"},
    // 2: columns
    {.code = "TVRK-W201", .severity = Severity::Warning,
     .message_template = "Column `{}` is nullable but type is not Optional",
     .description = "a foreign-key column declared `nullable=True` whose annotation is not `Optional[...]`"},
    {.code = "TVRK-H202", .severity = Severity::Hint,
     .message_template = "Column `{}.{}` is typed Optional but declared nullable=False; the annotation and the "
                         "column disagree",
     .description = "a column annotated `Optional[...]` but declared `nullable=False`"},
    {.code = "TVRK-W203", .severity = Severity::Warning,
     .message_template = "Mutable default `{}` on `{}.{}` is shared across rows; wrap it in a callable, e.g. "
                         "default=list",
     .description = "a mutable default (`[]`, `{}`, `list()`, `dict()`, `set()`) shared by all rows; use a "
                    "callable such as `default=list`"},
    {.code = "TVRK-W204", .severity = Severity::Warning,
     .message_template = "Column `{}.{}` sets both default and server_default; they can diverge \u2014 keep one",
     .description = "a column with both `default` and `server_default`, which can diverge",
     .opt_in = true},
    {.code = "TVRK-H205", .severity = Severity::Hint,
     .message_template = "DateTime column `{}.{}` is timezone-naive; pass timezone=True",
     .description = "a timezone-naive date-time column: annotated `datetime` or `Optional[datetime]`, or with "
                    "the SQL type `DateTime` in the annotation and no `timezone` argument"},
    // 3: foreign keys
    {.code = "TVRK-E301", .severity = Severity::Error,
     .message_template = "Foreign key references unknown table `{}`",
     .description = "a `ForeignKey(\"table.column\")` whose table no model and no module-level `Table(...)` "
                    "declares (a model class name is accepted too); not reported while some class on the "
                    "foreign key's declarative base has a table name tavrik cannot read"},
    {.code = "TVRK-E302", .severity = Severity::Error,
     .message_template = "Foreign key column `{}` not found on `{}`",
     .description = "a foreign key to a column that the target model does not have"},
    {.code = "TVRK-W303", .severity = Severity::Warning,
     .message_template = "FK type mismatch: `{}` is `{}` but `{}.{}` is `{}`",
     .description = "a foreign-key column whose type differs from the type of the column it points to "
                    "(`Optional` aside)",
     .help = "align the column type with the FK target, or change the target"},
    {.code = "TVRK-W304", .severity = Severity::Warning,
     .message_template = "Relationship `{}.{}` is ambiguous: `{}` has {} FKs to `{}`; add foreign_keys=",
     .description = "a relationship to a model that this model has two or more foreign keys to, without "
                    "`foreign_keys=`"},
    // 4: relationships
    {.code = "TVRK-E401", .severity = Severity::Error,
     .message_template = "Relationship target `{}` not found",
     .description = "a relationship whose target class (first argument or annotation) is neither a model of the "
                    "workspace nor a class of it deriving from another (such as a subclass sharing its base's "
                    "table)"},
    {.code = "TVRK-W402", .severity = Severity::Warning,
     .message_template = "`{}.{}.back_populates` should be \"{}\" but is {}",
     .description = "`back_populates` names a relationship of the target whose own `back_populates` does not "
                    "name this one back, or that points at another class",
     .quick_fix = QuickFix::FixBackPopulates, .fix = FixApplicability::Safe,
     .help = "update `back_populates` to match the attribute name on the other side"},
    {.code = "TVRK-W403", .severity = Severity::Warning,
     .message_template = "Attribute `{}` not found on `{}`",
     .description = "`back_populates` names an attribute that the target model does not have",
     .quick_fix = QuickFix::FixBackPopulates, .fix = FixApplicability::Safe,
     .help = "add a matching `back_populates` on the target model"},
    {.code = "TVRK-W404", .severity = Severity::Warning,
     .message_template = "`{}` has uselist={} but annotation is {}",
     .description = "`uselist=` contradicts the annotation (a list with `uselist=False`, a scalar with "
                    "`uselist=True`)"},
    {.code = "TVRK-W405", .severity = Severity::Warning,
     .message_template = "Annotation says `{}` but relationship() argument says `{}`",
     .description = "the class in the annotation differs from the class in the `relationship()` argument"},
    {.code = "TVRK-H406", .severity = Severity::Hint,
     .message_template = "No foreign key found for relationship `{}`",
     .description = "a scalar relationship (no `secondary=`) for which no foreign key links the two models in "
                    "either direction and no `<relationship>_id` or `<target>_id` column exists"},
    {.code = "TVRK-H407", .severity = Severity::Hint,
     .message_template = "One-to-one relationship `{}` but FK column `{}` is not unique",
     .description = "a one-to-one relationship (`uselist=False`) over a foreign-key column that is neither "
                    "unique nor a primary key, whose other side (the relationship its `back_populates` names, or "
                    "the one of the target whose `back_populates` names it) holds one object too; without such "
                    "a side it is the many side of a many-to-one and is exempt"},
    {.code = "TVRK-W408", .severity = Severity::Warning,
     .message_template = "Unknown cascade option `{}`",
     .description = "an unknown `cascade` option (known: `all`, `save-update`, `merge`, `expunge`, `delete`, "
                    "`delete-orphan`, `refresh-expire`)"},
    {.code = "TVRK-W409", .severity = Severity::Warning,
     .message_template = "`delete-orphan` cascade requires `delete` or `all`",
     .description = "`delete-orphan` cascade without `delete` or `all`",
     .quick_fix = QuickFix::RewriteCascade, .fix = FixApplicability::Unsafe,
     .help = "valid cascade values: all, save-update, merge, expunge, delete, delete-orphan"},
    {.code = "TVRK-H410", .severity = Severity::Hint,
     .message_template = "Circular relationship detected",
     .description = "a cycle of relationships without `back_populates` through three or more models of one file; "
                    "reported at each relationship of the cycle"},
    {.code = "TVRK-W411", .severity = Severity::Warning,
     .message_template = "Self-referential relationship `{}.{}` needs remote_side= to orient the self-join",
     .description = "a self-referential scalar relationship without `remote_side=`"},
    {.code = "TVRK-W413", .severity = Severity::Warning,
     .message_template = "Relationship `{}.{}` is typed as a scalar but `{}.{}` is a many-to-many collection; use "
                         "Mapped[list[{}]]",
     .description = "a relationship typed as a scalar over a `secondary=` table whose other side is a "
                    "many-to-many collection (`secondary=`)"},
    {.code = "TVRK-H414", .severity = Severity::Hint,
     .message_template = "Scalar relationship `{}.{}` uses lazy=\"select\" (N+1 risk); consider lazy=\"joined\"",
     .description = "a scalar relationship with the default `lazy=\"select\"` loading, an N+1 query risk "
                    "(one-to-one pairs are exempt)",
     .opt_in = true},
    {.code = "TVRK-H415", .severity = Severity::Hint,
     .message_template = "Collection relationship `{}.{}` uses lazy=\"joined\" (row blow-up); prefer lazy=\"selectin\"",
     .description = "a collection relationship with `lazy=\"joined\"`, which multiplies rows; prefer "
                    "`lazy=\"selectin\"`"},
    // 5: legacy usage
    {.code = "TVRK-W501", .severity = Severity::Warning,
     .message_template = "`{}.{}` uses `backref` (legacy); declare an explicit back_populates pair instead",
     .description = "a relationship using the legacy `backref=`; declare an explicit `back_populates` pair",
     .deprecated = true},
    // 7: migrations
    {.code = "TVRK-W701", .severity = Severity::Warning,
     .message_template = "down_revision `{}` not found in migration chain",
     .description = "a migration whose `down_revision` names a revision that no migration of its environment "
                    "declares"},
    {.code = "TVRK-W702", .severity = Severity::Warning,
     .message_template = "Multiple head revisions detected: {}",
     .description = "several head revisions in one environment's migration graph; reported in each head's file, "
                    "listing that environment's heads"},
    {.code = "TVRK-H703", .severity = Severity::Hint,
     .message_template = "Table `{}` not found in indexed models",
     .description = "an Alembic `op.` operation on a table that no model and no module-level `Table(...)` "
                    "declares, that the same script does not create, and that no upgrade of the same environment "
                    "drops or renames away; reported only while every class of the workspace that maps a table "
                    "has a name tavrik reads"},
    {.code = "TVRK-W704", .severity = Severity::Warning,
     .message_template = "op.{} uses None as the constraint name; name the constraint explicitly (or rely on a "
                         "configured naming_convention) so the migration is reproducible and targetable",
     .description = "a constraint operation whose constraint name is `None` (for example "
                    "`op.drop_constraint(None, ...)`); name it so the migration is reproducible. When a model "
                    "file configures `MetaData(naming_convention=...)`, `create_*` operations are exempt; "
                    "`drop_constraint` never is"},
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
// Found by place rather than through find_rule's pointer: a sanitizer's null
// check on that pointer is not a constant expression.
consteval const Rule& rule(std::string_view code) {
    for (const Rule& candidate : kRules) {
        if (candidate.code == code) return candidate;
    }
    throw "no rule has this code";
}

// A rule's code where a rule reports it. The build stops when no rule has
// the code, or when the rule's template holds another number of "{}" than
// the `Arguments` given.
template <std::size_t Arguments>
struct CheckedRule {
    const Rule& rule;

    consteval CheckedRule(const char* code) : rule(rules::rule(code)) {
        if (placeholder_count(rule.message_template) != Arguments) {
            throw "the rule's message template takes another number of arguments";
        }
    }
};

// A diagnostic of the rule at `range` whose message is `message`.
Diagnostic rule_diagnostic(const Rule& rule, std::string message, const NodeRange& range);

// A diagnostic of the rule of `code` at `range`, its message the rule's
// template with each "{}" filled by the next of `args` (texts).
template <typename... Args>
Diagnostic report(const NodeRange& range, std::type_identity_t<CheckedRule<sizeof...(Args)>> code,
                  const Args&... args) {
    return rule_diagnostic(code.rule, fill_template(code.rule.message_template, {std::string_view(args)...}),
                           range);
}

}  // namespace tavrik::rules
