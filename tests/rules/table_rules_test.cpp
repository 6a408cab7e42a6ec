// The table rules: W101, E102, E103 and E105 of check_model_consistency, W104
// and H106 of check_model_practices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rule_cases.hpp"

namespace tavrik::rules::cases {
namespace {

// Each case below lists its name, the rules run, the files with their models, and the expected
// findings as code, message and range; an empty last list means no finding.
TEST(TableRules, TableNamesDuplicatesAndTableArguments) {
    // These give modifiers for with() that replace a model's whole base list or whole table
    // arguments.
    auto bases = [](std::vector<std::string> b) { return [b](ModelInfo& m) { m.bases = b; }; };
    auto args = [](std::vector<TableArg> a) { return [a](ModelInfo& m) { m.table_args = a; }; };
    // E102: two models in different files sharing "users" each get a finding on their own name
    // that names the other, whichever file is listed first. One class name seen in two files with
    // one table is not a duplicate.
    const std::string w101 = "TVRK-W101", e102 = "TVRK-E102", e103 = "TVRK-E103", e105 = "TVRK-E105";
    // W101: a model whose only base is Base, or with no bases, lacks __tablename__ and is flagged
    // here on Note's name at row 0. MappedAsDataclass among the bases exempts it, but the
    // qualified "orm.DeclarativeBase" does not. A model with a table name gives neither W101 nor
    // E102.
    const Hit no_table{"Model `Note` has no __tablename__", model_name_at(0, "Note")};
    // E105 checks each column named by a constraint against the model's columns. An Index's first
    // string is its name, so "missing" is argument 2; a CheckConstraint's SQL and name are never
    // read as columns; a model without columns reports every column it lists.
    const std::vector<ColumnInfo> name_only{column("name", kStr, 1)};
    // A UniqueConstraint on "email" passes whether or not it is named by keyword; "phone",
    // argument 1, is reported.
    const std::vector<ColumnInfo> email_only{column("email", kStr, 1)};

    // E103: "defined three times" means two later copies of title sit in duplicate_columns, and
    // each gets its own finding at its own range. The last E105 case drops the final entry of
    // column_ranges, so only "a", which still has a range, is reported and "b" is passed over.
    run_cases({
        {"only base is Base", {w101}, {{kA, {model("Note", {}, 0)}}}, {{w101, no_table}}},
        {"no bases at all", {w101}, {{kA, {with(model("Note", {}, 0), bases({}))}}}, {{w101, no_table}}},
        {"MappedAsDataclass exempts", {w101}, {{kA, {with(model("Note", {}, 0), bases({"MappedAsDataclass", "Base"}))}}}, {}},
        {"qualified base does not exempt", {w101}, {{kA, {with(model("Note", {}, 0), bases({"orm.DeclarativeBase"}))}}},
         {{w101, no_table}}},
        {"table name given", {w101, e102}, {{kA, {model("Note", "notes", 0)}}}, {}},

        {"table shared with another file", {e102},
         {{kA, {model("User", "users", 0)}}, {kB, {model("Account", "users", 0)}}},
         {{e102, {"Duplicate table name `users` (also used by `Account`)", model_name_at(0, "User")}}}},
        {"the other file gets the mirror", {e102},
         {{kB, {model("Account", "users", 3)}}, {kA, {model("User", "users", 0)}}},
         {{e102, {"Duplicate table name `users` (also used by `User`)", model_name_at(3, "Account")}}}},
        {"one class in two files", {e102}, {{kA, {model("User", "users", 0)}}, {kB, {model("User", "users", 0)}}}, {}},

        {"attribute defined three times", {e103},
         {{kA, {with(model("Post", "posts", 0),
                     [](ModelInfo& m) { m.duplicate_columns = {{"title", attr_at(1, "title")}, {"title", attr_at(2, "title")}}; })}}},
         {{e103, {"Duplicate column `title` on model `Post`", attr_at(1, "title")}},
          {e103, {"Duplicate column `title` on model `Post`", attr_at(2, "title")}}}},

        {"index name is not a column", {e105},
         {{kA, {with(model("User", "users", 0, name_only), args({table_arg("Index", {"ix_name", "name", "missing"}, 5)}))}}},
         {{e105, {"Column `missing` not found on model `User` (in Index)", arg_at(5, 2, "missing")}}}},
        {"check constraint holds SQL and a name", {e105},
         {{kA, {with(model("Item", "items", 0, name_only), args({table_arg("CheckConstraint", {"price > 0", "ck_price"}, 5)}))}}},
         {}},
        {"unique constraint on a present column", {e105},
         {{kA, {with(model("User", "users", 0, email_only),
                     args({with(table_arg("UniqueConstraint", {"email"}, 5), [](TableArg& a) { a.name = "uq_email"; })}))}}},
         {}},
        {"unique constraint on a missing column", {e105},
         {{kA, {with(model("User", "users", 0, email_only), args({table_arg("UniqueConstraint", {"email", "phone"}, 5)}))}}},
         {{e105, {"Column `phone` not found on model `User` (in UniqueConstraint)", arg_at(5, 1, "phone")}}}},
        {"model without columns", {e105},
         {{kA, {with(model("Link", "links", 0), args({table_arg("PrimaryKeyConstraint", {"a", "b"}, 5)}))}}},
         {{e105, {"Column `a` not found on model `Link` (in PrimaryKeyConstraint)", arg_at(5, 0, "a")}},
          {e105, {"Column `b` not found on model `Link` (in PrimaryKeyConstraint)", arg_at(5, 1, "b")}}}},
        {"columns incomplete: the column may come from an unreadable base", {e105},
         {{kA, {with(model("User", "users", 0, email_only), [](ModelInfo& m) {
                    // With columns_incomplete set, the missing "phone" is not reported, since the
                    // column may come from a base that could not be read.
                    m.table_args = {table_arg("UniqueConstraint", {"email", "phone"}, 5)};
                    m.columns_incomplete = true;
                })}}},
         {}},
        {"fewer ranges than texts", {e105},
         {{kA, {with(model("Link", "links", 0), args({with(table_arg("UniqueConstraint", {"a", "b"}, 5),
                                                              [](TableArg& a) { a.column_ranges.pop_back(); })}))}}},
         {{e105, {"Column `a` not found on model `Link` (in UniqueConstraint)", arg_at(5, 0, "a")}}}},
    });
}

// The rules of check_model_practices.
TEST(TableRules, PrimaryKeyAndConstraintNames) {
    // Every W104 finding below carries this message on User's name at row 0.
    const std::string kNoPk =
        "Model `User` has no primary key; add primary_key=True to a column or a PrimaryKeyConstraint";
    // W104 needs a table name, so Mixin is skipped; a key column, a column of imported type, a
    // PrimaryKeyConstraint or columns_incomplete each silence it. H106 wants a name for each
    // UniqueConstraint, Index and CheckConstraint, given by keyword or, for an Index, as its first
    // string. PrimaryKeyConstraint needs none. H106 applies even without a table name, reporting
    // each unnamed constraint at its own row.
    run_cases({
        {"table without key",
         {"TVRK-W104"},
         one_file({M("User", "users").col("email")}),
         {{"TVRK-W104", {kNoPk, model_name_at(0, "User")}}}},
        {"key column", {"TVRK-W104"}, one_file({M("User", "users").pk()}), {}},
        {"imported type counts as key",
         {"TVRK-W104"},
         one_file({M("User", "users").col("ref", [](ColumnInfo& c) { c.args.imported_type = true; })}),
         {}},
        {"key constraint",
         {"TVRK-W104"},
         one_file({M("User", "users").col("email").arg("PrimaryKeyConstraint", {"email"})}),
         {}},
        {"no table name", {"TVRK-W104"}, one_file({M("Mixin").col("email")}), {}},
        {"columns incomplete: the key may come from an unreadable base",
         {"TVRK-W104"},
         one_file({[] {
             // Built by hand so that columns_incomplete can be set on the builder's info field
             // after the column is added.
             M m("User", "users");
             m.col("email");
             m.info.columns_incomplete = true;
             return m;
         }()}),
         {}},

        {"named by keyword, by first string, key constraint",
         {"TVRK-H106"},
         one_file({M("User", "users")
                       .pk()
                       .arg("UniqueConstraint", {"email"}, "uq_email")
                       .arg("Index", {"ix_email", "email"})
                       .arg("PrimaryKeyConstraint", {"id"})}),
         {}},
        {"unnamed constraints on a model without table name",
         {"TVRK-H106"},
         one_file({M("Mixin").arg("UniqueConstraint", {"email"}).arg("Index").arg("CheckConstraint", {"age > 0"})}),
         {{"TVRK-H106",
           {"UniqueConstraint has no name; add name= or set a naming_convention so migrations can target it",
            {1, 8, 1, 40}}},
          {"TVRK-H106",
           {"Index has no name; add name= or set a naming_convention so migrations can target it", {2, 8, 2, 40}}},
          {"TVRK-H106",
           {"CheckConstraint has no name; add name= or set a naming_convention so migrations can target it",
            {3, 8, 3, 40}}}}},
        {"index named by keyword only", {"TVRK-H106"}, one_file({M("User").arg("Index", {}, "ix_email")}), {}},
    });
}

}  // namespace
}  // namespace tavrik::rules::cases
