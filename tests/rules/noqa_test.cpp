/*
 * Tests the noqa handling in three forms. parse_noqa_directive reads one line into a bare,
 * file-wide or code-list directive. apply_noqa_suppression filters a diagnostic list against a
 * document's text, as the language server does. CheckSuppressions and line_has_noqa_for_code
 * answer for the check command, finding each finding's document in the index's file_texts by path.
 * The side-by-side test pins down where the server and check readings of the same line differ.
 */
#include "rules/noqa.hpp"

#include <gtest/gtest.h>

#include "util/paths.hpp"

namespace tavrik::rules {
namespace {

using Kind = NoqaDirective::Kind;

// The end line is raised to at least the start line, so the default end of 0 gives a one-line
// range. Columns stay at zero because suppression looks only at lines.
Diagnostic diagnostic(std::string code, uint32_t start_line, uint32_t end_line = 0, std::string message = "") {
    Diagnostic d;
    d.code = std::move(code);
    d.message = std::move(message);
    d.range.start.line = start_line;
    d.range.end.line = std::max(start_line, end_line);
    return d;
}

TEST(Noqa, ParseDirective) {
    struct Case {
        const char* line;
        std::optional<NoqaDirective> expected;
    };
    // The bare form must be exactly "# noqa", with only trailing spaces or a CR allowed. A tab,
    // other text, upper case or a missing space gives no directive. ":file" must end the line
    // exactly; with a trailing space "file" becomes a code. Codes are split on commas with empty
    // entries dropped. Text after a code, like "  # why", stays part of that code. An empty list
    // gives no directive, and the cases with raw bytes show which bytes are trimmed and which stay
    // in a code.
    const Case cases[] = {
        {"x = 1", std::nullopt},
        {"x = 1  # noqa", NoqaDirective{}},
        {"x = 1  # noqa   ", NoqaDirective{}},
        {"x = 1  # noqa\r", NoqaDirective{}},
        {"x = 1  # NOQA", std::nullopt},
        {"x = 1  #noqa", std::nullopt},
        {"x = 1  # noqa # because", std::nullopt},
        {"x = 1  # noqa\t", std::nullopt},
        {"x = 1  # noqa-ish", std::nullopt},
        {"x = 1  # noqas", std::nullopt},
        {"# noqa:file", NoqaDirective{Kind::File, {}}},
        {"# noqa: \tfile", NoqaDirective{Kind::File, {}}},
        {"# noqa:\xE3\x80\x80" "file", NoqaDirective{Kind::File, {}}},
        {"# noqa:file ", NoqaDirective{Kind::Codes, {"file"}}},
        {"# noqa:file, TVRK-W101", NoqaDirective{Kind::Codes, {"file", "TVRK-W101"}}},
        {"# noqa: TVRK-W101, TVRK-W201", NoqaDirective{Kind::Codes, {"TVRK-W101", "TVRK-W201"}}},
        {"# noqa  :TVRK-W101,,TVRK-W201 ,", NoqaDirective{Kind::Codes, {"TVRK-W101", "TVRK-W201"}}},
        {"# noqa: TVRK-W101\xC2\xA0,\xE2\x80\x83TVRK-W201", NoqaDirective{Kind::Codes, {"TVRK-W101", "TVRK-W201"}}},
        {"# noqa: TVRK-W101  # why", NoqaDirective{Kind::Codes, {"TVRK-W101  # why"}}},
        {"# noqa:", std::nullopt},
        {"# noqa: , ,", std::nullopt},
        {"s = '# noqa-x'  # noqa", std::nullopt},
        {"# noqa: \xFF\xFE", NoqaDirective{Kind::Codes, {"\xFF\xFE"}}},
        {"# noqa: TVRK-W101\xE3\x80", NoqaDirective{Kind::Codes, {"TVRK-W101\xE3\x80"}}},
        {"# noqa:\xC2", NoqaDirective{Kind::Codes, {"\xC2"}}},
        {"# noqa:\x85", NoqaDirective{Kind::Codes, {"\x85"}}},
        {"# noqa:\xC2\x85", std::nullopt},
    };
    for (const Case& c : cases) {
        // The line itself is the trace label, so a failing row is named by its input.
        SCOPED_TRACE(c.line);
        // EXPECT_EQ on optionals needs NoqaDirective to be comparable, kind and codes both.
        EXPECT_EQ(parse_noqa_directive(c.line), c.expected);
    }
}

// One line read by both: the language server's filter on a diagnostic of that
// line, and the check command's predicate.
TEST(Noqa, ServerAndCheckReadingsSideBySide) {
    struct Case {
        const char* line;
        const char* code;
        bool server_suppresses;
        bool check_suppresses;
    };
    // Where the two readings part: ":file" on a line silences the server only. "# noqa # reason"
    // and "# noqa\t" silence the check only. A bare noqa silences "E501" only for the check, while
    // listing E501 explicitly silences it for both.
    const Case cases[] = {
        {"x = 1  # noqa", "TVRK-W101", true, true},
        {"x = 1  # NOQA", "TVRK-W101", false, false},
        {"x = 1  #noqa", "TVRK-W101", false, false},
        {"x = 1  # noqa: TVRK-W101, TVRK-W201", "TVRK-W201", true, true},
        {"x = 1  # noqa: TVRK-W101, TVRK-W201", "TVRK-E102", false, false},
        {"x = 1  # noqa:TVRK-W101,TVRK-W201", "TVRK-W101", true, true},
        {"x = 1  # noqa: tvrk-w101", "TVRK-W101", false, false},
        {"x = 1  # noqa: TVRK-W101  # reason", "TVRK-W101", false, false},
        {"x = 1  # noqa # reason", "TVRK-W101", false, true},
        {"x = 1  # noqa\t", "TVRK-W101", false, true},
        {"x = 1  # noqa\tTVRK", "TVRK-W101", false, false},
        {"x = 1  # noqa:file", "TVRK-W101", true, false},
        {"x = 1  # noqa:", "TVRK-W101", false, false},
        {"x = 1  # noqa", "E501", false, true},
        {"x = 1  # noqa: E501", "E501", true, true},
        {"s = '# noqa-x'  # noqa", "TVRK-W101", false, false},
        {"x = 1  # noqa: TVRK-W101,\xC2\xA0TVRK-W201", "TVRK-W201", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The line goes second in the document, with rows counted from zero, so the diagnostic on
        // row 1 is on it.
        const std::string text = std::string("import x\n") + c.line + "\n";
        // The diagnostic counts as suppressed when the returned list is empty.
        const std::vector<Diagnostic> kept = apply_noqa_suppression({diagnostic(c.code, 1)}, text);
        EXPECT_EQ(kept.empty(), c.server_suppresses);
        EXPECT_EQ(line_has_noqa_for_code(c.line, c.code), c.check_suppresses);
    }
}

TEST(Noqa, ServerSuppressionOverADocument) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<Diagnostic> diagnostics;
        std::vector<std::string> kept;  // messages, in order
    };
    // The text is scanned line by line without reading strings, so "# noqa:file" inside a
    // triple-quoted string still empties the list, even for a diagnostic without a code. A bare
    // noqa drops only diagnostics with a full code: "" and "TVRK-" are kept in the tested case.
    // Only the first line of a range is read, a row past the text keeps its diagnostic, and kept
    // diagnostics stay in input order.
    const Case cases[] = {
        {"no marker leaves the list alone", "a = 1\nb = 2\n",
         {diagnostic("TVRK-W101", 0, 0, "a"), diagnostic("TVRK-W101", 9, 9, "far")}, {"a", "far"}},
        {"file-wide form inside a string", "a = 1\ndoc = \"\"\"\n# noqa:file\n\"\"\"\nb = 2\n",
         {diagnostic("TVRK-W101", 0, 0, "a"), diagnostic("", 2, 2, "nocode")}, {}},
        {"file-wide form on a last line without LF", "a = 1\n# noqa:file",
         {diagnostic("TVRK-W101", 0, 0, "a")}, {}},
        {"file-wide form followed by a space is a code list", "a = 1  # noqa:file \n",
         {diagnostic("TVRK-W101", 0, 0, "a")}, {"a"}},
        {"only the range's first line counts", "class A(Base):\n    x = 1  # noqa\n",
         {diagnostic("TVRK-W101", 0, 1, "multi"), diagnostic("TVRK-W201", 1, 1, "second")}, {"multi"}},
        {"CR LF line ends", "a = 1  # noqa: TVRK-W101\r\nb = 2  # noqa\r\n",
         {diagnostic("TVRK-W101", 0, 0, "a1"), diagnostic("TVRK-W201", 0, 0, "a2"), diagnostic("TVRK-W201", 1, 1, "b")},
         {"a2"}},
        {"bare form keeps diagnostics without a code", "a = 1  # noqa\n",
         {diagnostic("", 0, 0, "nocode"), diagnostic("TVRK-", 0, 0, "prefix"), diagnostic("TVRK-H106", 0, 0, "h")},
         {"nocode"}},
        {"a line past the end keeps its diagnostic", "a = 1  # noqa\n",
         {diagnostic("TVRK-W101", 1, 1, "after final LF"), diagnostic("TVRK-W101", 0, 0, "a")}, {"after final LF"}},
        {"order is kept", "a  # noqa: TVRK-E102\nb\n",
         {diagnostic("TVRK-W101", 1, 1, "1"), diagnostic("TVRK-E102", 0, 0, "2"), diagnostic("TVRK-W101", 0, 0, "3")},
         {"1", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> kept;
        for (const Diagnostic& d : apply_noqa_suppression(c.diagnostics, c.text)) kept.push_back(d.message);
        EXPECT_EQ(kept, c.kept);
    }
}

// What the check command's suppression reads of a finding.
struct FindingAt {
    std::string path;
    uint32_t line = 1;
    std::string code;
};

FindingAt finding(std::string path, uint32_t line, std::string code) {
    return {std::move(path), line, std::move(code)};
}

TEST(Noqa, CheckReadsOnlyTheFindingsOwnDocument) {
    const std::filesystem::path root = "/srv/proj";
    auto index = new_workspace_index();
    // Documents are stored under the file URI of their path. path_to_file_uri returns something
    // dereferenced here, so it is assumed to succeed for these paths.
    auto store = [&](const std::string& path, std::string text) {
        index->file_texts.insert(*util::path_to_file_uri(path), std::move(text));
    };
    store("/srv/proj/models.py", "a = 1\nb = 2  # noqa\r\n");
    store("/srv/proj/app/models.py", "a = 1  # noqa\nb = 2\n");
    store("/srv/proj/xmodels.py", "a = 1  # noqa\n");
    store("/srv/other/models.py", "a = 1  # noqa: TVRK-W101\n");
    store("/srv/proj/naïve café.py", "a = 1  # noqa\n");
    store("/srv/proj/bad\xFF.py", "a = 1  # noqa\n");
    // A non-file URI holding a noqa line, which none of the cases below reach.
    index->file_texts.insert("untitled:Untitled-1", "a = 1  # noqa\n");

    struct Case {
        const char* name;
        FindingAt finding;
        bool kept;
    };
    // Relative finding paths are joined to the root and absolute ones are used as given. So
    // "models.py" never reaches "/srv/proj/app/models.py" or "xmodels.py", and "/srv/other" can be
    // reached only by its full path. A finding with no stored document is kept.
    const Case cases[] = {
        {"own line suppressed", finding("models.py", 2, "TVRK-W101"), false},
        {"same-ending paths are other files", finding("models.py", 1, "TVRK-W101"), true},
        {"nested document", finding("app/models.py", 1, "TVRK-E102"), false},
        {"nested document other line", finding("app/models.py", 2, "TVRK-E102"), true},
        {"outside the root by full path", finding("/srv/other/models.py", 1, "TVRK-W101"), false},
        {"outside the root, code not listed", finding("/srv/other/models.py", 1, "TVRK-W201"), true},
        {"non-ASCII name", finding("naïve café.py", 1, "TVRK-W101"), false},
        {"name that is not UTF-8", finding("bad\uFFFD.py", 1, "TVRK-W101"), false},
        {"line past the end", finding("models.py", 3, "TVRK-W101"), true},
        {"line zero", finding("models.py", 0, "TVRK-W101"), true},
        {"no such document", finding("missing.py", 1, "TVRK-W101"), true},
    };
    // One CheckSuppressions serves every case. keeps() returns true when the finding survives, the
    // opposite of "suppressed".
    const CheckSuppressions suppressions(*index, root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FindingAt& f = c.finding;
        EXPECT_EQ(suppressions.keeps(f.path, f.line, f.code), c.kept);
    }
}

TEST(Noqa, CheckMatchesRootSpelledWithTrailingSeparator) {
    auto index = new_workspace_index();
    index->file_texts.insert(*util::path_to_file_uri("/srv/proj/app/models.py"), "a = 1  # noqa\n");
    // A trailing separator and a doubled separator in the root both resolve to the same document
    // as the plain spelling.
    for (const char* root : {"/srv/proj", "/srv/proj/", "/srv//proj"}) {
        SCOPED_TRACE(root);
        EXPECT_FALSE(CheckSuppressions(*index, root).keeps("app/models.py", 1, "TVRK-W101"));
    }
}

}  // namespace
}  // namespace tavrik::rules
