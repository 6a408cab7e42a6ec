// The table of rules: the shape of every code, the facts that must agree
// with one another across a row, and README's rule table, which says the same.
#include "rules/rule_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik::rules {
namespace {

// Maps a severity to the letter its codes carry after "TVRK-", so Warning gives 'W' as in
// "TVRK-W101"; any other value gives '?'.
char letter_of(Severity severity) {
    switch (severity) {
        case Severity::Error: return 'E';
        case Severity::Warning: return 'W';
        case Severity::Hint: return 'H';
        default: return '?';
    }
}

// Each code is "TVRK-", a severity letter and three digits, nine characters in all; for
// "TVRK-W101", code[5] is 'W', code[6] is the group digit '1' and substr(6) is "101".
TEST(RuleTable, CodesFollowTheirSeverityAndGroupAndAreOrdered) {
    std::set<std::string_view> numbers;
    std::string_view previous;
    for (const Rule& rule : kRules) {
        SCOPED_TRACE(std::string(rule.code));
        // ASSERT rather than EXPECT, because the reads of code[5], code[6] and substr(6) below
        // would go past the end of a shorter code.
        ASSERT_EQ(rule.code.size(), 9u);
        EXPECT_TRUE(rule.code.starts_with("TVRK-"));
        EXPECT_EQ(rule.code[5], letter_of(rule.severity));
        // The group digit must be one of 1, 2, 3, 4, 5 or 7.
        EXPECT_NE(std::string_view("123457").find(rule.code[6]), std::string_view::npos);
        // No two rules share their three digits, whatever their letters.
        EXPECT_TRUE(numbers.insert(rule.code.substr(6)).second);
        // The three digits must rise strictly down the table whatever the letter; previous starts
        // empty, which compares below any digits, so the first row always passes.
        EXPECT_LT(previous, rule.code.substr(6));
        previous = rule.code.substr(6);
        EXPECT_FALSE(rule.message_template.empty());
    }
}

// quick_fix and fix must be None together or set together; a rule with one but not the other
// fails.
TEST(RuleTable, ARuleIsFixableExactlyWhenACodeActionAnswersIt) {
    for (const Rule& rule : kRules) {
        SCOPED_TRACE(std::string(rule.code));
        EXPECT_EQ(rule.quick_fix == QuickFix::None, rule.fix == FixApplicability::None);
    }
}

// One row of README's rule table, its cells as written there.
struct DocumentedRule {
    std::string code;
    std::string severity;
    std::string description;
    std::string notes;

    // Defaulted equality compares all four cells, so a single differing cell fails the whole row.
    bool operator==(const DocumentedRule&) const = default;
};

// Prints a row in README's own cell layout, so a failed comparison shows both rows as they would
// read in the table.
std::ostream& operator<<(std::ostream& out, const DocumentedRule& row) {
    return out << "| " << row.code << " | " << row.severity << " | " << row.description << " | " << row.notes << " |";
}

std::string severity_word(Severity severity) {
    switch (severity) {
        case Severity::Error: return "error";
        case Severity::Warning: return "warning";
        case Severity::Hint: return "hint";
        default: return "?";
    }
}

// The row README should hold for `rule`.
DocumentedRule documented(const Rule& rule) {
    // Notes come in a fixed order (opt-in, then the fix kind, then deprecated) and are joined by
    // "; ". An opt-in rule with a safe fix gets "opt-in; fix: safe", and a rule with none of these
    // gets an empty cell.
    std::vector<std::string> notes;
    if (rule.opt_in) notes.emplace_back("opt-in");
    if (rule.fix == FixApplicability::Safe) notes.emplace_back("fix: safe");
    if (rule.fix == FixApplicability::Unsafe) notes.emplace_back("fix: unsafe");
    if (rule.deprecated) notes.emplace_back("marked deprecated in editors");
    std::string joined;
    for (const std::string& note : notes) {
        if (!joined.empty()) joined += "; ";
        joined += note;
    }
    // The code cell wraps the code in backticks, as "`TVRK-W101`".
    std::string code = "`";
    code.append(rule.code).append("`");
    return {code, severity_word(rule.severity), std::string(rule.description), joined};
}

// Only spaces are stripped from both ends; tabs and other whitespace stay in the cell.
std::string trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

// README's "Rules" section: its first line, and the rows of its table.
struct ReadmeRules {
    std::string first_line;
    std::vector<DocumentedRule> rows;
};

// Reads the file at TAVRIK_README line by line. A file that cannot be opened records a failure and
// yields no rows, which then fails the size check in the test.
ReadmeRules readme_rules() {
    std::ifstream in(TAVRIK_README);
    EXPECT_TRUE(in) << TAVRIK_README;
    ReadmeRules found;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // Each "## " heading switches the section: only "## Rules" turns reading on, and the next
        // such heading turns it off. "### " subheadings do not match and leave it as it is.
        if (line.starts_with("## ")) inside = line == "## Rules";
        if (!inside) continue;
        // The first non-empty line of the section that is not a heading becomes first_line; the
        // "## Rules" heading itself starts with '#' and is passed over.
        if (found.first_line.empty() && !line.empty() && !line.starts_with("#")) found.first_line = line;
        // Only rows whose first cell opens with a backticked TVRK code count, so the header and
        // separator rows are skipped.
        if (!line.starts_with("| `TVRK-")) continue;
        std::vector<std::string> cells;
        // Dropping the leading '|' keeps an empty first cell out. getline extracts nothing after
        // the trailing '|' and stops, so a well-formed row gives exactly four cells.
        std::stringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) cells.push_back(trimmed(cell));
        EXPECT_EQ(cells.size(), 4u) << line;
        // Padding or cutting to four lets a malformed row still be compared instead of being
        // indexed past its end.
        cells.resize(4);
        found.rows.push_back({cells[0], cells[1], cells[2], cells[3]});
    }
    return found;
}

// README stays hand-written; this holds its rule table to the one here.
TEST(RuleTable, ReadmeRuleTableSaysWhatTheTableHolds) {
    const ReadmeRules readme = readme_rules();
    // README's first line must open with the rule count followed by " rules ".
    EXPECT_TRUE(readme.first_line.starts_with(std::to_string(kRules.size()) + " rules ")) << readme.first_line;
    std::vector<DocumentedRule> expected;
    for (const Rule& rule : kRules) expected.push_back(documented(rule));
    // ASSERT, so the loop below never reads past either list; rows are then compared in order, so
    // README must list the rules in table order.
    ASSERT_EQ(readme.rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].code);
        EXPECT_EQ(readme.rows[i], expected[i]);
    }
}

// The assertions show that a placeholder is the two characters "{}", found left to right with no
// escaping. In "{{}}" the outer braces stay literal and the inner pair is one slot; "}{" and "{ }"
// hold no slot.
TEST(RuleTable, PlaceholdersAreCountedAsTheyAreFilled) {
    static_assert(placeholder_count("") == 0);
    static_assert(placeholder_count("no braces, { } or }{") == 0);
    static_assert(placeholder_count("`{}.{}`") == 2);
    static_assert(placeholder_count("{{}}") == 1);
    static_assert(placeholder_count("{}}{}") == 2);
    EXPECT_EQ(fill_template("{{}}", {"x"}), "{x}");
    EXPECT_EQ(fill_template("{}}{}", {"a", "b"}), "a}b");
}

// Only the whole exact code matches, letter and case included: "TVRK-E101" fails although W101
// exists, and prefixes, longer strings and lower case fail too.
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
    // The trailing arguments fill the template's slots in order, "title" the first and "Post" the
    // second.
    const Diagnostic d = report(range, "TVRK-E103", "title", "Post");
    EXPECT_EQ(d.code, "TVRK-E103");
    EXPECT_EQ(d.severity, Severity::Error);
    EXPECT_EQ(d.message, "Duplicate column `title` on model `Post`");
    EXPECT_EQ(d.source, "tavrik");
    EXPECT_TRUE(d.tags.empty());
    EXPECT_EQ(d.range.start.line, 2u);
    EXPECT_EQ(d.range.start.character, 4u);
    EXPECT_EQ(d.range.end.character, 9u);

    // A template without placeholders stands as it is.
    EXPECT_EQ(report(range, "TVRK-H410").message, "Circular relationship detected");
    // A deprecated rule's findings say so to the editor.
    EXPECT_EQ(report(range, "TVRK-W501", "Post", "author").tags, std::vector<int>{2});
}

}  // namespace
}  // namespace tavrik::rules
