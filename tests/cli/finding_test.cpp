/*
 * Tests make_finding, which turns a diagnostic with zero-based positions into a finding with
 * one-based lines and columns, a path relative to the project root, the text of its start line, a
 * numeric severity and an applicability taken from its code. The same results are expected whether
 * make_finding gets the source text or a util::LineIndex built from it. sort_findings is tested
 * for its order and for keeping ties in place.
 */
#include "cli/finding.hpp"

#include <gtest/gtest.h>

namespace tavrik::cli {
namespace {

// Only range, code and severity vary between tests, so the message stays fixed and the code and
// severity default to an error finding.
Diagnostic diagnostic_at(uint32_t line, uint32_t character, uint32_t end_line, uint32_t end_character,
                         std::string code = "TVRK-E401", Severity severity = Severity::Error) {
    Diagnostic d;
    d.range = {{line, character}, {end_line, end_character}};
    d.severity = severity;
    d.code = std::move(code);
    d.message = "Relationship target `Profile` not found";
    return d;
}

TEST(MakeFinding, CopiesTheDiagnosticWithPositionsFromOne) {
    const Finding f = make_finding(diagnostic_at(0, 0, 2, 9), "/p/app/models.py", "/p", "class A:\n    x = 1\n");
    Finding expected;
    expected.path = "app/models.py";
    expected.code = "TVRK-E401";
    expected.message = "Relationship target `Profile` not found";
    expected.line_text = "class A:";
    expected.severity = 1;
    expected.line = 1;
    expected.column = 1;
    expected.end_line = 3;
    expected.end_column = 10;
    expected.applicability = Applicability::None;
    EXPECT_EQ(f, expected);
}

TEST(MakeFinding, LineTextOfTheStartLine) {
    struct Case {
        const char* name;
        std::string_view text;
        uint32_t line;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"first line", "a\nb\n", 0, "a"},
        {"last line without a final line end", "a\nb", 1, "b"},
        {"the line after a final line end", "a\nb\n", 2, std::nullopt},
        {"a carriage return before the line feed is dropped", "a\r\nb\r\n", 0, "a"},
        {"a lone carriage return ends the line", "a\rb\n", 0, "a"},
        {"the line after a lone carriage return", "a\rb\n", 1, "b"},
        {"an empty line", "a\n\nb", 1, ""},
        {"an empty text has no lines", "", 0, std::nullopt},
        {"far past the end", "a\n", 4000000000u, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs twice, once on the raw text and once on a LineIndex of it, and both must
        // give the same line_text.
        EXPECT_EQ(make_finding(diagnostic_at(c.line, 0, c.line, 1), "/p/a.py", "/p", c.text).line_text, c.expected);
        const util::LineIndex lines(c.text);
        EXPECT_EQ(make_finding(diagnostic_at(c.line, 0, c.line, 1), "/p/a.py", "/p", lines).line_text, c.expected);
    }
}

TEST(MakeFinding, PathRelativeToTheProjectRoot) {
    struct Case {
        const char* name;
        std::filesystem::path document;
        std::filesystem::path root;
        std::string expected;
    };
    // Roots compare by whole components, so /project is not under /p even though the strings share
    // a prefix. An empty root or an outside path keeps the full path, and an invalid byte becomes
    // U+FFFD (EF BF BD).
    const Case cases[] = {
        {"under the root", "/p/app/models.py", "/p", "app/models.py"},
        {"root with a trailing separator", "/p/app/models.py", "/p/", "app/models.py"},
        {"repeated separators and dots", "/p//app/./models.py", "/p/.", "app/models.py"},
        {"components compare whole", "/project/a.py", "/p", "/project/a.py"},
        {"outside the root keeps the full path", "/elsewhere/a.py", "/p/q", "/elsewhere/a.py"},
        {"an empty root", "/p/a.py", "", "/p/a.py"},
        {"invalid UTF-8 is replaced", "/p/caf\xe9.py", "/p", "caf\xEF\xBF\xBD.py"},
        {"invalid UTF-8 outside the root", "/q/\xff/a.py", "/p", "/q/\xEF\xBF\xBD/a.py"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(make_finding(diagnostic_at(0, 0, 0, 1), c.document, c.root, "x\n").path, c.expected);
    }
}

TEST(MakeFinding, SeverityAndApplicability) {
    struct Case {
        const char* code;
        Severity severity;
        int32_t expected_severity;
        Applicability expected_applicability;
    };
    // Severity maps Error, Warning, Information and Hint to 1 to 4. W402 and W403 are safe, W101
    // and W409 unsafe, and the lowercase code gets none, so code matching is case-sensitive.
    const Case cases[] = {
        {"TVRK-W402", Severity::Warning, 2, Applicability::Safe},
        {"TVRK-W403", Severity::Warning, 2, Applicability::Safe},
        {"TVRK-W101", Severity::Warning, 2, Applicability::Unsafe},
        {"TVRK-W409", Severity::Warning, 2, Applicability::Unsafe},
        {"TVRK-H406", Severity::Hint, 4, Applicability::None},
        {"TVRK-E102", Severity::Error, 1, Applicability::None},
        {"tvrk-w402", Severity::Information, 3, Applicability::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Finding f = make_finding(diagnostic_at(0, 0, 0, 1, c.code, c.severity), "/p/a.py", "/p", "");
        EXPECT_EQ(f.severity, c.expected_severity);
        EXPECT_EQ(f.applicability, c.expected_applicability);
        // applicability_for_code must agree with what make_finding stored.
        EXPECT_EQ(applicability_for_code(c.code), c.expected_applicability);
    }
}

TEST(SortFindings, ByPathBytesThenLineThenColumnKeepingTies) {
    auto finding = [](std::string path, uint32_t line, uint32_t column, std::string code) {
        Finding f;
        f.path = std::move(path);
        f.line = line;
        f.column = column;
        f.code = std::move(code);
        return f;
    };
    std::vector<Finding> findings = {
        finding("b.py", 1, 1, "first"),       finding("a.py", 10, 1, "a10"),   finding("a.py", 2, 5, "a2c5"),
        finding("a.py", 2, 3, "a2c3"),        finding("b.py", 1, 1, "second"), finding("a.pyx", 1, 1, "prefix"),
        finding("\xc3\xa9.py", 1, 1, "utf8"), finding("Z.py", 1, 1, "upper"),
    };
    sort_findings(findings);
    std::vector<std::string> order;
    for (const Finding& f : findings) order.push_back(f.code);
    EXPECT_EQ(order, (std::vector<std::string>{"upper", "a2c3", "a2c5", "a10", "prefix", "first", "second", "utf8"}));
}

}  // namespace
}  // namespace tavrik::cli
