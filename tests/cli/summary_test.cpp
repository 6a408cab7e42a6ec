/*
 * Feeds a list of findings, a files-checked count and an optional fix summary into
 * write_check_summary, and compares the whole text it writes, with and without colour. finding()
 * builds a finding with a fixed code and a chosen path, severity and applicability, and summary()
 * captures the output stream.
 */
#include "cli/summary.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace tavrik::cli {
namespace {

// The path matters because the summary counts findings per distinct path.
Finding finding(std::string path, int32_t severity, Applicability applicability = Applicability::None) {
    Finding f;
    f.path = std::move(path);
    f.code = "TVRK-W201";
    f.severity = severity;
    f.applicability = applicability;
    return f;
}

std::string summary(const std::vector<Finding>& findings, std::size_t files_checked,
                    std::optional<FixSummary> fix_summary, bool color = false) {
    std::ostringstream out;
    write_check_summary(findings, files_checked, fix_summary, color, out);
    return out.str();
}

TEST(CheckSummary, Lines) {
    struct Case {
        const char* name;
        std::vector<Finding> findings;
        std::size_t files_checked;
        std::optional<FixSummary> fix_summary;
        std::string expected;
    };
    // The expected lines show the rules: "problem" takes a singular form, but "files" and the
    // severity words never do. Fixable counts appear as [*] lines before the Found line, safe ones
    // first. A severity with no findings is left out, and an unknown value such as 9 counts as a
    // hint. A fix summary replaces "All checks passed!" with a Fixed line, which comes last.
    const Case cases[] = {
        {"nothing found", {}, 12, std::nullopt, "All checks passed! (checked 12 files)\n"},
        {"files are never inflected", {}, 1, std::nullopt, "All checks passed! (checked 1 files)\n"},
        {"everything fixed", {}, 4, FixSummary{3, 0, 0}, "Fixed 3 problems; 0 remaining.\n"},
        {"nothing to fix", {}, 4, FixSummary{0, 0, 0}, "Fixed 0 problems; 0 remaining.\n"},
        {"a single warning", {finding("a.py", 2)}, 3, std::nullopt,
         "Found 1 problem (1 warnings) in 1 files (checked 3 files).\n"},
        {"an error and a hint in one file",
         {finding("a.py", 1), finding("a.py", 4, Applicability::Safe)},
         7,
         std::nullopt,
         "[*] 1 fixable with the `--fix` option.\n"
         "Found 2 problems (1 errors, 1 hints) in 1 files (checked 7 files).\n"},
        {"every severity in order, unknown ones as hints",
         {finding("b.py", 4), finding("a.py", 3), finding("c.py", 9), finding("a.py", 2), finding("b.py", 1)},
         9,
         std::nullopt,
         "Found 5 problems (1 errors, 1 warnings, 1 info, 2 hints) in 3 files (checked 9 files).\n"},
        {"after a fix with unsafe ones left",
         {finding("a.py", 2, Applicability::Unsafe), finding("b.py", 2, Applicability::Unsafe)},
         2,
         FixSummary{1, 2, 2},
         "[*] 2 fixable with `--fix --unsafe`.\n"
         "Found 2 problems (2 warnings) in 2 files (checked 2 files).\n"
         "Fixed 1 problem; 2 remaining (2 fixable with --unsafe).\n"},
    };
    // Worked cases: paths b, a, c, a, b make 3 files; FixSummary{1, 2, 2} reads as 1 fixed and 2
    // remaining, of which 2 need --unsafe; a third field of 0 drops the parenthesis.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summary(c.findings, c.files_checked, c.fix_summary), c.expected);
    }
}

TEST(CheckSummary, ColourStylesTheSeverityLabelsOnly) {
    const std::vector<Finding> findings = {finding("a.py", 1, Applicability::Safe), finding("a.py", 2),
                                           finding("a.py", 3), finding("a.py", 4, Applicability::Unsafe)};
    // Only the four severity words are wrapped in escape sequences, each with its own start and
    // reset codes; counts, the [*] lines and the Fixed line stay plain.
    EXPECT_EQ(summary(findings, 1, FixSummary{2, 4, 1}, true),
              "[*] 1 fixable with the `--fix` option.\n"
              "[*] 1 fixable with `--fix --unsafe`.\n"
              "Found 4 problems (1 \x1b[1m\x1b[31merrors\x1b[39m\x1b[0m, 1 \x1b[1m\x1b[33mwarnings\x1b[39m\x1b[0m, "
              "1 \x1b[34minfo\x1b[39m, 1 \x1b[2mhints\x1b[0m) in 1 files (checked 1 files).\n"
              "Fixed 2 problems; 4 remaining (1 fixable with --unsafe).\n");
    // With nothing found there is no label to style, so colour leaves the line unchanged.
    EXPECT_EQ(summary({}, 3, std::nullopt, true), "All checks passed! (checked 3 files)\n");
}

}  // namespace
}  // namespace tavrik::cli
