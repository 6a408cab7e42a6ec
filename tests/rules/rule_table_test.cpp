// The table of rules: the shape of every code, and the facts that must agree
// with one another across a row.
#include "rules/rule_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace tavrik::rules {
namespace {

char letter_of(Severity severity) {
    switch (severity) {
        case Severity::Error: return 'E';
        case Severity::Warning: return 'W';
        case Severity::Hint: return 'H';
        default: return '?';
    }
}

TEST(RuleTable, CodesFollowTheirSeverityAndGroupAndAreOrdered) {
    std::set<std::string_view> numbers;
    std::string_view previous;
    for (const Rule& rule : kRules) {
        SCOPED_TRACE(std::string(rule.code));
        ASSERT_EQ(rule.code.size(), 9u);
        EXPECT_TRUE(rule.code.starts_with("TVRK-"));
        EXPECT_EQ(rule.code[5], letter_of(rule.severity));
        EXPECT_NE(std::string_view("123457").find(rule.code[6]), std::string_view::npos);
        // No two rules share their three digits, whatever their letters.
        EXPECT_TRUE(numbers.insert(rule.code.substr(6)).second);
        EXPECT_LT(previous, rule.code.substr(6));
        previous = rule.code.substr(6);
        EXPECT_FALSE(rule.message_template.empty());
    }
}

TEST(RuleTable, ARuleIsFixableExactlyWhenACodeActionAnswersIt) {
    for (const Rule& rule : kRules) {
        SCOPED_TRACE(std::string(rule.code));
        EXPECT_EQ(rule.quick_fix == QuickFix::None, rule.fix == FixApplicability::None);
    }
}

TEST(RuleTable, FindsOnlyWholeExactCodes) {
    ASSERT_NE(find_rule("TVRK-W101"), nullptr);
    EXPECT_EQ(find_rule("TVRK-W101")->code, "TVRK-W101");
    for (std::string_view code : {"", "TVRK-", "tvrk-w101", "TVRK-W10", "TVRK-W1011", "TVRK-E101", "TVRK-W999"}) {
        SCOPED_TRACE(std::string(code));
        EXPECT_EQ(find_rule(code), nullptr);
    }
}

TEST(RuleTable, ReportFillsTheTemplateAndTakesTheSeverity) {
    const NodeRange range{2, 4, 2, 9};
    const Diagnostic d = report(rule("TVRK-E103"), {"title", "Post"}, range);
    EXPECT_EQ(d.code, "TVRK-E103");
    EXPECT_EQ(d.severity, Severity::Error);
    EXPECT_EQ(d.message, "Duplicate column `title` on model `Post`");
    EXPECT_EQ(d.source, "tavrik");
    EXPECT_TRUE(d.tags.empty());
    EXPECT_EQ(d.range.start.line, 2u);
    EXPECT_EQ(d.range.start.character, 4u);
    EXPECT_EQ(d.range.end.character, 9u);

    // A template without placeholders stands as it is.
    EXPECT_EQ(report(rule("TVRK-H410"), {}, range).message, "Circular relationship detected");
}

}  // namespace
}  // namespace tavrik::rules
