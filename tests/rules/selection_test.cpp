/*
 * Checks two ways of choosing rules from select and ignore lists, along with the token and preset
 * matchers beneath them. filter_selected_findings drops diagnostics from a vector in place for the
 * language server, and is_rule_enabled answers code by code for the check command. Each case
 * states its expected result as a Keep predicate. kept_codes runs that predicate over every table
 * code in table order, so a case checks both which codes survive and that their order is kept. The
 * predicates use find_rule's opt_in flag to tell the recommended set from the rest.
 */
#include "rules/selection.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rules/rule_table.hpp"

namespace tavrik::rules {
namespace {

using Codes = std::vector<std::string>;

// Every code of the rule table, in its order.
const Codes kAllCodes = [] {
    // Built once from kRules, so a new rule joins every case without editing any list here.
    Codes codes;
    for (const Rule& rule : kRules) codes.emplace_back(rule.code);
    return codes;
}();

using Keep = std::function<bool(const std::string&)>;

// A code missing from the table counts as not opt-in, so it falls in the recommended set.
bool opt_in(const std::string& c) {
    const Rule* rule = find_rule(c);
    return rule && rule->opt_in;
}
const Keep kRecommended = [](const std::string& c) { return !opt_in(c); };
const Keep kEvery = [](const std::string&) { return true; };
const Keep kNothing = [](const std::string&) { return false; };
// The recommended set plus one named code; recommended_plus("TVRK-W204") adds the opt-in W204 and
// nothing else.
Keep recommended_plus(std::string extra) {
    return [extra](const std::string& c) { return !opt_in(c) || c == extra; };
}
Keep only(Codes codes) {
    return [codes](const std::string& c) { return std::find(codes.begin(), codes.end(), c) != codes.end(); };
}
// Drops codes whose group digit, character 6, equals digit; for "TVRK-E401" that digit is '4'.
// Every table code is long enough for this read.
Keep without_group(Keep base, char digit) {
    return [base, digit](const std::string& c) { return base(c) && c[6] != digit; };
}

Diagnostic diagnostic(std::string code, std::string message = "") {
    Diagnostic d;
    d.code = std::move(code);
    d.message = std::move(message);
    return d;
}

// Applies keep to each table code in table order, giving the exact list the filter or predicate
// must reproduce.
Codes kept_codes(const Keep& keep) {
    Codes out;
    for (const std::string& c : kAllCodes)
        if (keep(c)) out.push_back(c);
    return out;
}

// One scenario: select and ignore as a user writes them, and the predicate for the codes that must
// remain.
struct Case {
    const char* name;
    Codes select;
    Codes ignore;
    Keep expected;
};

TEST(RuleSelection, LanguageServerFilter) {
    // The language server always keeps at least the recommended set. An empty list, "none" or a
    // lone code each mean recommended; named opt-in codes and class tokens add to it, and "all"
    // anywhere widens it to every rule. Preset words or wrong case in ignore remove nothing.
    // "TVRK-2xx" is expected to add W204 alone, so W204 must be the only opt-in rule of group 2.
    const Case cases[] = {
        {"default select", {"recommended"}, {}, kRecommended},
        {"empty select", {}, {}, kRecommended},
        {"one code still keeps the recommended set", {"TVRK-W101"}, {}, kRecommended},
        {"none is read as the recommended set", {"none"}, {}, kRecommended},
        {"class token adds its opt-in rule", {"TVRK-2xx"}, {}, recommended_plus("TVRK-W204")},
        {"opt-in code by name", {"TVRK-H414"}, {}, recommended_plus("TVRK-H414")},
        {"all", {"all"}, {}, kEvery},
        {"all anywhere in the list", {"TVRK-W101", "all"}, {}, kEvery},
        {"ignore class token", {"recommended"}, {"TVRK-4xx"}, without_group(kRecommended, '4')},
        {"ignore exact code", {"all"}, {"TVRK-W204"}, [](const std::string& c) { return c != "TVRK-W204"; }},
        {"presets in ignore match nothing", {"recommended"}, {"all", "recommended", "none"}, kRecommended},
        {"ignore is case-sensitive", {"recommended"}, {"tvrk-w101", "TVRK-4XX"}, kRecommended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Diagnostic> diagnostics;
        // Every rule gets exactly one finding, so what survives is exactly the selected set.
        for (const std::string& code : kAllCodes) diagnostics.push_back(diagnostic(code));
        DiagnosticsConfig config;
        config.select = c.select;
        config.ignore = c.ignore;
        // Filters the vector in place; the comparison below requires survivors to keep their
        // relative order.
        filter_selected_findings(diagnostics, config);
        Codes kept;
        for (const Diagnostic& d : diagnostics) kept.push_back(d.code);
        EXPECT_EQ(kept, kept_codes(c.expected));
    }
}

TEST(RuleSelection, LanguageServerKeepsDiagnosticsWithoutCodeInOrder) {
    // Traced with the default select and "TVRK-4xx" ignored: W204 goes as opt-in, the finding
    // without a code stays, W101 stays, and E401 goes to the group-4 ignore, leaving "b" then "c".
    std::vector<Diagnostic> diagnostics = {
        diagnostic("TVRK-W204", "a"),
        diagnostic("", "b"),
        diagnostic("TVRK-W101", "c"),
        diagnostic("TVRK-E401", "d"),
    };
    DiagnosticsConfig config;
    config.ignore = {"TVRK-4xx"};
    filter_selected_findings(diagnostics, config);
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].message, "b");
    EXPECT_EQ(diagnostics[1].message, "c");
}

TEST(RuleSelection, CheckCommandPredicate) {
    // The check command reads select literally: a lone code keeps only that code, and "none" keeps
    // nothing unless "all" or "recommended" is also listed. In ignore, "recommended" or "all"
    // removes everything, while "none" removes nothing. With no select, the recommended set
    // applies.
    const Case cases[] = {
        {"no select", {}, {}, kRecommended},
        {"one code alone", {"TVRK-W101"}, {}, only({"TVRK-W101"})},
        {"none", {"none"}, {}, kNothing},
        {"all beats none", {"none", "all"}, {}, kEvery},
        {"recommended beats none", {"none", "recommended"}, {}, kRecommended},
        {"code and none", {"TVRK-W204", "none"}, {}, kNothing},
        {"recommended and an opt-in code", {"recommended", "TVRK-W204"}, {}, recommended_plus("TVRK-W204")},
        {"recommended and a class token", {"TVRK-4xx", "recommended"}, {}, recommended_plus("TVRK-H414")},
        {"class token alone", {"TVRK-1xx"}, {},
         only({"TVRK-W101", "TVRK-E102", "TVRK-E103", "TVRK-W104", "TVRK-E105", "TVRK-H106"})},
        {"codes and tokens together", {"TVRK-7xx", "TVRK-H414"}, {},
         only({"TVRK-W701", "TVRK-W702", "TVRK-H703", "TVRK-W704", "TVRK-H414"})},
        {"ignore recommended removes everything", {"TVRK-W204"}, {"recommended"}, kNothing},
        {"ignore all removes everything", {"all"}, {"all"}, kNothing},
        {"ignore none removes nothing", {"all"}, {"none"}, kEvery},
        {"all minus a group", {"all"}, {"TVRK-4xx"}, without_group(kEvery, '4')},
        {"ignore exact code", {}, {"TVRK-W101"}, [](const std::string& c) { return !opt_in(c) && c != "TVRK-W101"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Codes kept;
        for (const std::string& code : kAllCodes)
            if (is_rule_enabled(code, c.select, c.ignore)) kept.push_back(code);
        EXPECT_EQ(kept, kept_codes(c.expected));
    }
}

TEST(RuleSelection, ClassTokenShape) {
    struct TokenCase {
        const char* code;
        const char* token;
        bool matches;
    };
    // A class token is "TVRK-", one group character and a lowercase "xx". It matches a code that
    // starts with "TVRK-" and has that character at position 6; the severity letter is never
    // compared. Upper-case "XX", a token of another length, a lower-case prefix, the short code
    // "TVRK-W10" and the empty code all fail.
    const TokenCase cases[] = {
        {"TVRK-W101", "TVRK-1xx", true},
        {"TVRK-H106", "TVRK-1xx", true},
        {"TVRK-W201", "TVRK-1xx", false},
        {"TVRK-W101", "TVRK-1XX", false},
        {"TVRK-W101", "TVRK-1x", false},
        {"TVRK-W101", "TVRK-10xx", false},
        {"TVRK-W101", "tvrk-1xx", false},
        {"TVRK-W10", "TVRK-1xx", false},
        {"XXXX-W101", "TVRK-1xx", false},
        {"TVRK-WW01", "TVRK-Wxx", true},  // the token's group character is not required to be a digit
        {"", "TVRK-1xx", false},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " / " + c.token);
        EXPECT_EQ(matches_class_token(c.code, c.token), c.matches);
    }
}

TEST(RuleSelection, RecommendedSetIsEverythingButTheOptInRules) {
    // "recommended" selects any code, even ones absent from the table such as "TVRK-X999" or
    // "odd".
    for (const std::string& code : {std::string("TVRK-W101"), std::string("TVRK-X999"), std::string("odd")}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(is_code_selected(code, {"recommended"}));
        EXPECT_TRUE(selector_matches_code(code, "recommended"));
    }
    // Opt-in W204 is not selected by the list "recommended", "none", yet selector_matches_code
    // alone still reports that "recommended" matches it.
    EXPECT_FALSE(is_code_selected("TVRK-W204", {"recommended", "none"}));
    EXPECT_TRUE(selector_matches_code("TVRK-W204", "recommended"));
}

}  // namespace
}  // namespace tavrik::rules
