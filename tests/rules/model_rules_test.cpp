// The two entry points of the model rules: models in list order, and the
// checks of one model in their fixed order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rule_cases.hpp"
#include "rules/rules.hpp"

namespace tavrik::rules::cases {
namespace {

// The order of check_model_practices.
TEST(ModelPracticeRules, ModelsAreCheckedInListOrderAndRulesInTheirFixedOrder) {
    // Node carries one column with several tweaks, two foreign keys to its own table and a
    // self-relationship with a backref, so many rules fire on one model. User is a second model
    // with no columns.
    const auto got = practice_diagnostics(one_file({
        M("Node", "nodes")
            .arg("Index")
            .col("at",
                 [](ColumnInfo& c) {
                     // These settings are given together on one column so that several column
                     // rules fire at once.
                     c.py_type = PyType::optional(PyType::simple(PyType::Kind::DateTime));
                     c.args.nullable_false_given = true;
                     c.args.default_value = "[]";
                     c.args.server_default = "'[]'";
                 })
            .fk("a", "nodes")
            .fk("b", "nodes")
            .rel("parent", "Node", [](RelationshipInfo& r) { r.backref = "children"; }),
        M("User", "users"),
    }));
    std::vector<std::string> codes;
    for (const Diagnostic& d : got) codes.push_back(d.code);
    // TVRK-W104 opens Node's run and also ends the list, for User. So every check of Node runs
    // before any check of User.
    const std::vector<std::string> want = {"TVRK-W104", "TVRK-H106", "TVRK-H202", "TVRK-W203", "TVRK-W204", "TVRK-H205",
                                           "TVRK-W304", "TVRK-W411", "TVRK-H414", "TVRK-W501", "TVRK-W104"};
    EXPECT_EQ(codes, want);

    // The class letter follows the severity; only the legacy rule is tagged.
    for (const Diagnostic& d : got) {
        SCOPED_TRACE(d.code);
        // Codes have the form "TVRK-" plus a letter and three digits, which is 9 characters. The
        // ASSERT stops the case before code[5] could be read out of range.
        ASSERT_EQ(d.code.size(), 9u);
        // A severity other than Warning or Hint maps to '?', which no code letter matches, so the
        // expectation fails.
        const char letter = d.severity == Severity::Warning ? 'W' : d.severity == Severity::Hint ? 'H' : '?';
        EXPECT_EQ(d.code[5], letter);
        EXPECT_EQ(d.source, "tavrik");
        // Tags are compared as plain ints. Every code but TVRK-W501 must carry none.
        EXPECT_EQ(d.tags, d.code == "TVRK-W501" ? std::vector<int>{2} : std::vector<int>{});
    }
}

// The order of check_model_consistency.
TEST(ModelConsistencyRules, RulesRunInTheirFixedOrder) {
    // The first model stacks several faults: a nullable column with a foreign key to "nowhere.id",
    // a uselist relationship to an unknown "Ghost" with cascade "bogus", a duplicate column and a
    // UniqueConstraint on a missing column.
    ModelInfo first = model("Note", {}, 0, {nullable_true(column("x", kInt, 1, "nowhere.id"))},
                            {cascade(with(rel("ghost", "Ghost", 2), [](auto& r) { r.uselist = true; }), "bogus")});
    first.duplicate_columns = {{"x", attr_at(3, "x")}};
    first.table_args = {table_arg("UniqueConstraint", {"missing"}, 4)};
    // The relationships run A → B → C → A.
    const std::vector<ModelInfo> models{first, model("A", "as", 10, {}, {rel("b", "B", 11)}),
                                        model("B", "bs", 20, {}, {rel("c", "C", 21)}),
                                        model("C", "cs", 30, {}, {rel("a", "A", 31)})};
    std::vector<std::string> codes;
    for (const Diagnostic& d : consistency_diagnostics({{kA, models}})) codes.push_back(d.code);
    // The three H406 come before all three H410 rather than alternating model by model. So in the
    // consistency check each rule runs over all models before the next rule starts.
    const std::vector<std::string> expected{"TVRK-W101", "TVRK-E103", "TVRK-E105", "TVRK-W201", "TVRK-E301",
                                            "TVRK-E401", "TVRK-W404", "TVRK-W408", "TVRK-H406", "TVRK-H406",
                                            "TVRK-H406", "TVRK-H410", "TVRK-H410", "TVRK-H410"};
    EXPECT_EQ(codes, expected);
}

TEST(ModelConsistencyRules, EmptyModelListGivesNothing) {
    WorkspaceIndex index;
    index_file_models(index, kB, {model("User", "users", 0)});
    // A model indexed under another URI (kB) does not produce diagnostics for kA when kA's list is
    // empty.
    EXPECT_TRUE(check_model_consistency(kA, {}, index, build_table_name_map(index, {})).empty());
}

}  // namespace
}  // namespace tavrik::rules::cases
