/*
 * Tests the check report writer: the `finding` helper builds `Finding` values, `report` sends them
 * through `write_check_report` into a string stream, and each test compares the text byte for byte
 * against one of the nine reporter formats. Most cases reuse one four-finding set that spans two
 * files and the four main severities. Other tests call the helpers behind the formats directly:
 * severity names, GitLab fingerprints, escaping for GitHub workflow commands, XML and JSON, and
 * the decision whether to colour at all.
 */
#include "cli/report.hpp"

#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrik::cli {
namespace {

// Fills a `Finding` field by field. The arguments run path, code, message, line text, severity,
// then start line and column, then end line and column, so swapping two numbers still compiles and
// only the report shows it. Applicability defaults to None, and such findings add nothing to the
// fixable lines of the summary.
Finding finding(std::string path, std::string code, std::string message, std::optional<std::string> line_text,
                int32_t severity, uint32_t line, uint32_t column, uint32_t end_line, uint32_t end_column,
                Applicability applicability = Applicability::None) {
    Finding f;
    f.path = std::move(path);
    f.code = std::move(code);
    f.message = std::move(message);
    f.line_text = std::move(line_text);
    f.severity = severity;
    f.line = line;
    f.column = column;
    f.end_line = end_line;
    f.end_column = end_column;
    f.applicability = applicability;
    return f;
}

// Two files; a warning with an unsafe fix, an error, a warning with a safe fix
// whose message holds quotes, and a hint without line text; lines 9 and 10
// and 12 show the padding of the full format.
std::vector<Finding> shared_findings() {
    return {
        finding("app/models.py", "TVRK-W101", "Model `User` has no __tablename__", "class User(Base):", 2, 3, 7, 3, 11,
                Applicability::Unsafe),
        finding("app/models.py", "TVRK-E401", "Relationship target `Profile` not found",
                "    profile: Mapped[\"Profile\"] = relationship()", 1, 12, 5, 12, 12),
        finding("app/orders.py", "TVRK-W402", "`Order.user.back_populates` should be \"orders\" but is \"order\"",
                "    user: Mapped[\"User\"] = relationship(back_populates=\"order\")", 2, 9, 56, 9, 63,
                Applicability::Safe),
        finding("app/orders.py", "TVRK-H406", "No foreign key found for relationship `items`", std::nullopt, 4, 10, 5,
                10, 10),
    };
}

// `files_checked` defaults to 5, the "checked 5 files" of kSummary. The argument passed as
// std::nullopt is left empty in every test here. Colour defaults to off, so most expected strings
// hold no escape codes.
std::string report(const std::vector<Finding>& findings, Reporter reporter, bool color = false,
                   std::size_t files_checked = 5) {
    std::ostringstream out;
    write_check_report(findings, reporter, files_checked, std::nullopt, color, out);
    return out.str();
}

// Derived from shared_findings: the one Safe finding gives the `--fix` line and the one Unsafe
// finding gives `--fix --unsafe`. Severities 2, 1, 2 and 4 count as 1 error, 2 warnings and 1
// hint. "in 2 files" counts the distinct paths among the findings, while "checked 5" is only the
// passed count. The plural holds even for a count of 1.
constexpr const char* kSummary =
    "[*] 1 fixable with the `--fix` option.\n"
    "[*] 1 fixable with `--fix --unsafe`.\n"
    "Found 4 problems (1 errors, 2 warnings, 1 hints) in 2 files (checked 5 files).\n";

// Only the four human formats end with kSummary. In the full format, help lines appear for W101
// and W402 but not for E401 or H406, and the gutter width follows each finding's own line number.
// GitLab maps warning to minor, error to critical and hint to info. Junit turns the path's slash
// into a dot for classname, and every finding counts as one failure.
TEST(CheckReport, EveryFormatOnTheSharedFindings) {
    struct Case {
        Reporter reporter;
        std::string expected;
    };
    const Case cases[] = {
        {Reporter::Concise, std::string(R"(app/models.py:3:7: TVRK-W101 Model `User` has no __tablename__
app/models.py:12:5: TVRK-E401 Relationship target `Profile` not found
app/orders.py:9:56: TVRK-W402 `Order.user.back_populates` should be "orders" but is "order"
app/orders.py:10:5: TVRK-H406 No foreign key found for relationship `items`
)") + kSummary},
        {Reporter::Pylint, std::string(R"(app/models.py:3: [TVRK-W101] Model `User` has no __tablename__
app/models.py:12: [TVRK-E401] Relationship target `Profile` not found
app/orders.py:9: [TVRK-W402] `Order.user.back_populates` should be "orders" but is "order"
app/orders.py:10: [TVRK-H406] No foreign key found for relationship `items`
)") + kSummary},
        {Reporter::Grouped, std::string(R"(app/models.py
  3:7: TVRK-W101 Model `User` has no __tablename__
  12:5: TVRK-E401 Relationship target `Profile` not found
app/orders.py
  9:56: TVRK-W402 `Order.user.back_populates` should be "orders" but is "order"
  10:5: TVRK-H406 No foreign key found for relationship `items`
)") + kSummary},
        {Reporter::Full, std::string(R"(TVRK-W101: Model `User` has no __tablename__
  --> app/models.py:3:7
  |
3 | class User(Base):
  |       ^^^^
  |
  = help: add `__tablename__ = "table_name"` to the class body
  = note: disable with `# noqa: TVRK-W101` or in [tool.tavrik]

TVRK-E401: Relationship target `Profile` not found
   --> app/models.py:12:5
   |
12 |     profile: Mapped["Profile"] = relationship()
   |     ^^^^^^^
   |
   = note: disable with `# noqa: TVRK-E401` or in [tool.tavrik]

TVRK-W402: `Order.user.back_populates` should be "orders" but is "order"
  --> app/orders.py:9:56
  |
9 |     user: Mapped["User"] = relationship(back_populates="order")
  |                                                        ^^^^^^^
  |
  = help: update `back_populates` to match the attribute name on the other side
  = note: disable with `# noqa: TVRK-W402` or in [tool.tavrik]

TVRK-H406: No foreign key found for relationship `items`
   --> app/orders.py:10:5
   |
   |
   = note: disable with `# noqa: TVRK-H406` or in [tool.tavrik]

)") + kSummary},
        {Reporter::Github,
         R"(::warning title=tavrik (TVRK-W101),file=app/models.py,line=3,col=7::Model `User` has no __tablename__
::error title=tavrik (TVRK-E401),file=app/models.py,line=12,col=5::Relationship target `Profile` not found
::warning title=tavrik (TVRK-W402),file=app/orders.py,line=9,col=56::`Order.user.back_populates` should be "orders" but is "order"
::warning title=tavrik (TVRK-H406),file=app/orders.py,line=10,col=5::No foreign key found for relationship `items`
)"},
        {Reporter::JsonLines,
         R"({"code":"TVRK-W101","message":"Model `User` has no __tablename__","location":{"row":3,"column":7},"end_location":{"row":3,"column":11},"filename":"app/models.py","severity":"warning","fix":{"applicability":"unsafe"}}
{"code":"TVRK-E401","message":"Relationship target `Profile` not found","location":{"row":12,"column":5},"end_location":{"row":12,"column":12},"filename":"app/models.py","severity":"error","fix":null}
{"code":"TVRK-W402","message":"`Order.user.back_populates` should be \"orders\" but is \"order\"","location":{"row":9,"column":56},"end_location":{"row":9,"column":63},"filename":"app/orders.py","severity":"warning","fix":{"applicability":"safe"}}
{"code":"TVRK-H406","message":"No foreign key found for relationship `items`","location":{"row":10,"column":5},"end_location":{"row":10,"column":10},"filename":"app/orders.py","severity":"hint","fix":null}
)"},
        {Reporter::Json, R"([
  {
    "code": "TVRK-W101",
    "message": "Model `User` has no __tablename__",
    "location": {
      "row": 3,
      "column": 7
    },
    "end_location": {
      "row": 3,
      "column": 11
    },
    "filename": "app/models.py",
    "severity": "warning",
    "fix": {
      "applicability": "unsafe"
    }
  },
  {
    "code": "TVRK-E401",
    "message": "Relationship target `Profile` not found",
    "location": {
      "row": 12,
      "column": 5
    },
    "end_location": {
      "row": 12,
      "column": 12
    },
    "filename": "app/models.py",
    "severity": "error",
    "fix": null
  },
  {
    "code": "TVRK-W402",
    "message": "`Order.user.back_populates` should be \"orders\" but is \"order\"",
    "location": {
      "row": 9,
      "column": 56
    },
    "end_location": {
      "row": 9,
      "column": 63
    },
    "filename": "app/orders.py",
    "severity": "warning",
    "fix": {
      "applicability": "safe"
    }
  },
  {
    "code": "TVRK-H406",
    "message": "No foreign key found for relationship `items`",
    "location": {
      "row": 10,
      "column": 5
    },
    "end_location": {
      "row": 10,
      "column": 10
    },
    "filename": "app/orders.py",
    "severity": "hint",
    "fix": null
  }
]
)"},
        {Reporter::Gitlab, R"([
  {
    "check_name": "TVRK-W101",
    "description": "Model `User` has no __tablename__",
    "severity": "minor",
    "fingerprint": "933d54a0b13dd116",
    "location": {
      "path": "app/models.py",
      "lines": {
        "begin": 3
      }
    }
  },
  {
    "check_name": "TVRK-E401",
    "description": "Relationship target `Profile` not found",
    "severity": "critical",
    "fingerprint": "dda0d176acd5e6f9",
    "location": {
      "path": "app/models.py",
      "lines": {
        "begin": 12
      }
    }
  },
  {
    "check_name": "TVRK-W402",
    "description": "`Order.user.back_populates` should be \"orders\" but is \"order\"",
    "severity": "minor",
    "fingerprint": "476e785f67457d47",
    "location": {
      "path": "app/orders.py",
      "lines": {
        "begin": 9
      }
    }
  },
  {
    "check_name": "TVRK-H406",
    "description": "No foreign key found for relationship `items`",
    "severity": "info",
    "fingerprint": "c4b6645af39c6f98",
    "location": {
      "path": "app/orders.py",
      "lines": {
        "begin": 10
      }
    }
  }
]
)"},
        {Reporter::Junit, R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="tavrik" tests="4" failures="4">
  <testcase classname="app.models.py" name="TVRK-W101">
    <failure message="Model `User` has no __tablename__" type="TVRK-W101">TVRK-W101: app/models.py:3: Model `User` has no __tablename__</failure>
  </testcase>
  <testcase classname="app.models.py" name="TVRK-E401">
    <failure message="Relationship target `Profile` not found" type="TVRK-E401">TVRK-E401: app/models.py:12: Relationship target `Profile` not found</failure>
  </testcase>
  <testcase classname="app.orders.py" name="TVRK-W402">
    <failure message="`Order.user.back_populates` should be &quot;orders&quot; but is &quot;order&quot;" type="TVRK-W402">TVRK-W402: app/orders.py:9: `Order.user.back_populates` should be &quot;orders&quot; but is &quot;order&quot;</failure>
  </testcase>
  <testcase classname="app.orders.py" name="TVRK-H406">
    <failure message="No foreign key found for relationship `items`" type="TVRK-H406">TVRK-H406: app/orders.py:10: No foreign key found for relationship `items`</failure>
  </testcase>
</testsuite>
)"},
    };
    // `shared_findings` is rebuilt for each case, and SCOPED_TRACE names the reporter, so a
    // mismatch tells which format broke.
    for (const Case& c : cases) {
        SCOPED_TRACE(reporter_name(c.reporter));
        EXPECT_EQ(report(shared_findings(), c.reporter), c.expected);
    }
}

// With no findings, the human formats print only the passed line, taking its count (12) from
// files_checked. JSON and GitLab give an empty array, JSON Lines and GitHub give nothing, and
// Junit gives an empty suite with zero counts.
TEST(CheckReport, EveryFormatOnNoFindings) {
    const std::string passed = "All checks passed! (checked 12 files)\n";
    struct Case {
        Reporter reporter;
        std::string expected;
    };
    const Case cases[] = {
        {Reporter::Concise, passed},
        {Reporter::Full, passed},
        {Reporter::Grouped, passed},
        {Reporter::Pylint, passed},
        {Reporter::Json, "[]\n"},
        {Reporter::Gitlab, "[]\n"},
        {Reporter::JsonLines, ""},
        {Reporter::Github, ""},
        {Reporter::Junit,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"tavrik\" tests=\"0\" failures=\"0\">\n"
         "</testsuite>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(reporter_name(c.reporter));
        // Colour is on here, yet the expected strings hold no escape codes, so the passed line and
        // the empty machine outputs are never coloured.
        EXPECT_EQ(report({}, c.reporter, true, 12), c.expected);
    }
}

// Every reporter is run with colour off and on. Only Concise, Full, Grouped and Pylint may emit
// ESC when colour is on, and the other five must give the same bytes either way, so tools parsing
// them never see escape codes.
TEST(CheckReport, ColourOnlyWhereItBelongs) {
    for (Reporter reporter : {Reporter::Concise, Reporter::Full, Reporter::Json, Reporter::JsonLines,
                              Reporter::Grouped, Reporter::Github, Reporter::Gitlab, Reporter::Junit,
                              Reporter::Pylint}) {
        SCOPED_TRACE(reporter_name(reporter));
        EXPECT_EQ(report(shared_findings(), reporter, false).find('\x1b'), std::string::npos);
        const std::string coloured = report(shared_findings(), reporter, true);
        const bool human = reporter == Reporter::Concise || reporter == Reporter::Full ||
                           reporter == Reporter::Grouped || reporter == Reporter::Pylint;
        EXPECT_EQ(coloured.find('\x1b') != std::string::npos, human);
        if (!human) {
            EXPECT_EQ(coloured, report(shared_findings(), reporter, false));
        }
    }

    // Pylint finding lines stay plain; only the summary follows the switch.
    const std::string pylint = report(shared_findings(), Reporter::Pylint, true);
    // rfind gives the start of the last Pylint finding code. The first ESC comes after it, so
    // every escape code lies in the summary lines.
    EXPECT_LT(pylint.rfind("[TVRK-H406]"), pylint.find('\x1b'));

    // Finding 0 alone is Unsafe, so only the `--fix --unsafe` line appears. Its warning code and
    // the word "warnings" in the summary share the same bold-yellow wrapping, each closed by reset
    // codes.
    const std::string concise = report({shared_findings()[0]}, Reporter::Concise, true);
    EXPECT_EQ(concise,
              "app/models.py:3:7: \x1b[1m\x1b[33mTVRK-W101\x1b[39m\x1b[0m Model `User` has no __tablename__\n"
              "[*] 1 fixable with `--fix --unsafe`.\n"
              "Found 1 problem (1 \x1b[1m\x1b[33mwarnings\x1b[39m\x1b[0m) in 1 files (checked 5 files).\n");

    const std::string grouped = report({shared_findings()[3]}, Reporter::Grouped, true);
    // The substring ends at the second newline, so it keeps the file header and the first finding
    // line. The path is bold and the hint code is only dimmed.
    EXPECT_EQ(grouped.substr(0, grouped.find('\n', grouped.find('\n') + 1) + 1),
              "\x1b[1mapp/orders.py\x1b[0m\n"
              "  10:5: \x1b[2mTVRK-H406\x1b[0m No foreign key found for relationship `items`\n");
}

// An error in colour: the code is bold red, the message bold, the arrow, bars and line number
// blue, and the carets red. Only the prefix is compared, because the summary follows the block.
TEST(CheckReport, FullFormatInColour) {
    const std::string text = report({shared_findings()[1]}, Reporter::Full, true);
    const std::string blue_bar = "\x1b[34m|\x1b[39m";
    const std::string expected =
        "\x1b[1m\x1b[31mTVRK-E401\x1b[39m\x1b[0m: \x1b[1mRelationship target `Profile` not found\x1b[0m\n"
        "   \x1b[34m-->\x1b[39m app/models.py:12:5\n"
        "   " + blue_bar + "\n"
        "\x1b[34m12\x1b[39m " + blue_bar + "     profile: Mapped[\"Profile\"] = relationship()\n"
        "   " + blue_bar + "     \x1b[31m^^^^^^^\x1b[39m\n"
        "   " + blue_bar + "\n"
        "   = \x1b[1m\x1b[33mnote\x1b[39m\x1b[0m: disable with `# noqa: TVRK-E401` or in [tool.tavrik]\n"
        "\n";
    EXPECT_EQ(text.substr(0, expected.size()), expected);

    // The help text of W101 is wrapped in bold white, inside the bold-yellow "help" label, and is
    // searched for anywhere in the output.
    const std::string help = report({shared_findings()[0]}, Reporter::Full, true);
    EXPECT_NE(help.find("  = \x1b[1m\x1b[33mhelp\x1b[39m\x1b[0m: \x1b[1m\x1b[37madd `__tablename__ = \"table_name\"` "
                        "to the class body\x1b[39m\x1b[0m\n"),
              std::string::npos);
}

TEST(CheckReport, FullFormatCarets) {
    struct Case {
        const char* name;
        uint32_t column;
        uint32_t end_line;
        uint32_t end_column;
        std::string caret_line;
    };
    const Case cases[] = {
        {"one line", 3, 9, 6, "  | " "  ^^^"},
        {"at column 1 right after the bar", 1, 9, 4, "  | ^^^"},
        {"an empty range still gets one", 2, 9, 2, "  |  ^"},
        {"a later line further right counts columns only", 2, 11, 5, "  |  ^^^"},
        {"a later line further left gets one", 5, 12, 2, "  |     ^"},
        {"column 0 has no indent", 0, 9, 2, "  | ^^"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            report({finding("a.py", "TVRK-W201", "m", "abcdefgh", 2, 9, c.column, c.end_line, c.end_column)},
                   Reporter::Full);
        EXPECT_NE(text.find("\n9 | abcdefgh\n" + c.caret_line + "\n  |\n"), std::string::npos) << text;
    }
}

// Severity 1 to 4 are error, warning, info and hint. GitHub has only error and warning, so info
// and hint become warning there, and GitLab files both under info. Severity 7 is outside the
// table: it reads as warning everywhere, and its code takes the plain yellow of info rather than
// the bold yellow of 2.
TEST(CheckReport, SeverityNamesOfTheToolFormats) {
    struct Case {
        int32_t severity;
        const char* json;
        const char* gitlab;
        const char* github;
        const char* code_style;
    };
    const Case cases[] = {
        {1, "error", "critical", "error", "\x1b[1m\x1b[31mX\x1b[39m\x1b[0m"},
        {2, "warning", "minor", "warning", "\x1b[1m\x1b[33mX\x1b[39m\x1b[0m"},
        {3, "info", "info", "warning", "\x1b[33mX\x1b[39m"},
        {4, "hint", "info", "warning", "\x1b[2mX\x1b[0m"},
        {7, "warning", "minor", "warning", "\x1b[33mX\x1b[39m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.severity);
        const std::vector<Finding> one = {finding("a.py", "X", "m", std::nullopt, c.severity, 1, 1, 1, 1)};
        EXPECT_EQ(to_report_record(one).front().severity, c.json);
        EXPECT_EQ(to_gitlab_records(one).front().severity, c.gitlab);
        // The GitHub line starts with "::", so the text from index 2 up to the first space is the
        // command name.
        EXPECT_EQ(report(one, Reporter::Github).substr(2, report(one, Reporter::Github).find(' ') - 2), c.github);
        // With colour off, `colorize_code` returns the code unchanged for every severity.
        EXPECT_EQ(colorize_code("X", c.severity, true), c.code_style);
        EXPECT_EQ(colorize_code("X", c.severity, false), "X");
    }
}

// The fingerprints are pinned to the exact values in the GitLab expectation above, so they must
// stay stable across runs and builds.
TEST(CheckReport, GitlabFingerprintsAreUnique) {
    EXPECT_EQ(gitlab_fingerprint("app/models.py", "TVRK-W101", 3), "933d54a0b13dd116");
    EXPECT_EQ(gitlab_fingerprint("app/orders.py", "TVRK-H406", 10), "c4b6645af39c6f98");

    const std::vector<Finding> twice = {
        finding("a.py", "TVRK-W408", "Unknown cascade option `x`", std::nullopt, 2, 4, 10, 4, 11),
        finding("a.py", "TVRK-W408", "Unknown cascade option `y`", std::nullopt, 2, 4, 20, 4, 21),
        finding("a.py", "TVRK-W408", "Unknown cascade option `z`", std::nullopt, 2, 4, 30, 4, 31),
        finding("a.py", "TVRK-W408", "Unknown cascade option `w`", std::nullopt, 2, 5, 30, 5, 31),
    };
    const std::vector<GitlabRecord> records = to_gitlab_records(twice);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].fingerprint, gitlab_fingerprint("a.py", "TVRK-W408", 4));
    EXPECT_EQ(records[3].fingerprint, gitlab_fingerprint("a.py", "TVRK-W408", 5));
    std::set<std::string> distinct;
    for (const GitlabRecord& r : records) distinct.insert(r.fingerprint);
    EXPECT_EQ(distinct.size(), records.size());
    // The same report gives the same fingerprints every time.
    EXPECT_EQ(to_gitlab_records(twice)[2].fingerprint, records[2].fingerprint);
}

// In the message, '%' becomes %25 and CR and LF become %0D and %0A, while ',' and ':' stay. In the
// file property, ',' and ':' also become %2C and %3A, since they would end the property.
TEST(CheckReport, GithubEscapesWorkflowCommandValues) {
    const std::vector<Finding> odd = {
        finding("dir,x/a:b%.py", "TVRK-W201", "100% sure: line\r\nnext, and more", std::nullopt, 2, 1, 1, 1, 1)};
    EXPECT_EQ(report(odd, Reporter::Github),
              "::warning title=tavrik (TVRK-W201),file=dir%2Cx/a%3Ab%25.py,line=1,col=1::100%25 sure: "
              "line%0D%0Anext, and more\n");
}

// Each case runs through escape_xml directly. An existing entity is escaped again rather than
// kept. Tab, CR and LF become numeric references so attribute values keep them. Other control
// characters, U+FFFE, U+FFFF and bytes that are not valid UTF-8 become U+FFFD, while valid
// non-ASCII passes through. The NUL case needs the length-4 string constructor to keep bytes past
// the NUL.
TEST(CheckReport, XmlEscaping) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"ordinary text", "Model `User` isn't mapped", "Model `User` isn't mapped"},
        {"markup characters", "a & b < c > d \"e\"", "a &amp; b &lt; c &gt; d &quot;e&quot;"},
        {"an entity is escaped again", "&amp;", "&amp;amp;"},
        {"line breaks and tabs survive attribute values", "a\tb\r\nc", "a&#9;b&#13;&#10;c"},
        {"other control characters cannot be written", std::string("a\0b\x1b", 4), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"non-characters of XML", "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"invalid UTF-8", "caf\xe9", "caf\xEF\xBF\xBD"},
        {"non-ASCII stays", "caf\xc3\xa9 \xe2\x86\x92", "caf\xc3\xa9 \xe2\x86\x92"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape_xml(c.input), c.expected);
    }

    // In the Junit classname, the backslash and the slash of the path both become dots, while the
    // failure text keeps the path as written, only escaped. The control byte \x01 in the message
    // becomes U+FFFD.
    const std::vector<Finding> odd = {
        finding("a\\b/c&.py", "TVRK-W201", std::string("x<\x01>\"", 5), std::nullopt, 2, 3, 1, 3, 1)};
    EXPECT_NE(report(odd, Reporter::Junit)
                  .find("  <testcase classname=\"a.b.c&amp;.py\" name=\"TVRK-W201\">\n"
                        "    <failure message=\"x&lt;\xEF\xBF\xBD&gt;&quot;\" type=\"TVRK-W201\">TVRK-W201: "
                        "a\\b/c&amp;.py:3: x&lt;\xEF\xBF\xBD&gt;&quot;</failure>\n"),
              std::string::npos);
}

TEST(CheckReport, JsonIsValidForAnyMessage) {
    const std::string message = std::string("q\" b\\ \b\f\n\r\t \x01\x1f caf\xc3\xa9 bad\xff");
    const std::vector<Finding> odd = {finding("a.py", "TVRK-W201", message, std::nullopt, 2, 1, 1, 1, 1)};
    const std::string line = report(odd, Reporter::JsonLines);
    EXPECT_NE(line.find(R"("message":"q\" b\\ \b\f\n\r\t \u0001\u001f caf)" "\xc3\xa9" " bad" "\xEF\xBF\xBD" "\""),
              std::string::npos)
        << line;
    for (Reporter reporter : {Reporter::Json, Reporter::JsonLines, Reporter::Gitlab}) {
        SCOPED_TRACE(reporter_name(reporter));
        const std::string text = report(odd, reporter);
        // Every JSON-producing format must parse with nlohmann::json::accept. The JSON Lines text
        // is checked without its trailing newline, as its single record.
        EXPECT_TRUE(nlohmann::json::accept(reporter == Reporter::JsonLines ? text.substr(0, text.size() - 1) : text));
    }
}

// report_color_enabled takes the reporter, whether output is a terminal, and the raw NO_COLOR
// value, with nullptr meaning unset. Colour needs a human reporter and a terminal. NO_COLOR turns
// it off when set, even when empty, but a value that is not valid UTF-8 counts as unset, and the
// tool formats and GitHub never get colour.
TEST(CheckReport, ColourDecision) {
    struct Case {
        const char* name;
        Reporter reporter;
        bool terminal;
        const char* no_color;
        bool expected;
    };
    const Case cases[] = {
        {"terminal without NO_COLOR", Reporter::Concise, true, nullptr, true},
        {"redirected output", Reporter::Full, false, nullptr, false},
        {"NO_COLOR set to a value", Reporter::Grouped, true, "1", false},
        {"NO_COLOR set empty", Reporter::Pylint, true, "", false},
        {"NO_COLOR not valid UTF-8 leaves colour on", Reporter::Concise, true, "\xff", true},
        {"tool formats never", Reporter::Json, true, nullptr, false},
        {"github never", Reporter::Github, true, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(report_color_enabled(c.reporter, c.terminal, c.no_color), c.expected);
    }
}

}  // namespace
}  // namespace tavrik::cli
