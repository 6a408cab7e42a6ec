// The `check` command run as a process: fixture folders in, exact standard
// output, standard error and exit status out.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace tavrik::testing {
namespace {

namespace fs = std::filesystem;

// The shared fixture's findings as the concise report writes them, in the
// report's order: two files, an error, warnings, a hint, an opt-in hint
// (TVRK-H414) and two findings with a fix. The TVRK-W402 has none: its fix
// would write the value its literal already holds.
const std::vector<std::pair<std::string, std::string>> kProjectFindings = {
    {"TVRK-H205", "app/models.py:16:5: TVRK-H205 DateTime column `User.joined` is timezone-naive; pass timezone=True\n"},
    {"TVRK-W403", "app/models.py:18:63: TVRK-W403 Attribute `writer` not found on `Post`\n"},
    {"TVRK-W409", "app/models.py:18:81: TVRK-W409 `delete-orphan` cascade requires `delete` or `all`\n"},
    {"TVRK-W201", "app/posts.py:11:5: TVRK-W201 Column `author_id` is nullable but type is not Optional\n"},
    {"TVRK-H414",
     "app/posts.py:14:5: TVRK-H414 Scalar relationship `Post.author` uses lazy=\"select\" (N+1 risk); consider "
     "lazy=\"joined\"\n"},
    {"TVRK-W402", "app/posts.py:14:58: TVRK-W402 `User.posts.back_populates` should be \"author\" but is \"writer\"\n"},
    {"TVRK-E401", "app/posts.py:15:5: TVRK-E401 Relationship target `Tag` not found\n"},
};

constexpr const char* kRecommendedSummary =
    "[*] 1 fixable with the `--fix` option.\n"
    "[*] 1 fixable with `--fix --unsafe`.\n"
    "Found 6 problems (1 errors, 4 warnings, 1 hints) in 2 files (checked 2 files).\n";

std::string project_lines(const std::vector<std::string>& codes) {
    std::string out;
    for (const auto& [code, line] : kProjectFindings) {
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) out += line;
    }
    return out;
}

const std::vector<std::string> kRecommendedCodes = {"TVRK-H205", "TVRK-W403", "TVRK-W409",
                                                    "TVRK-W201", "TVRK-W402", "TVRK-E401"};

// Expects `output` to be the golden report check/expected/<name>.out.
void expect_report(const std::string& output, const std::string& name) {
    expect_golden(output, "check/expected/" + name + ".out");
}

std::vector<std::string> with_args(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(CheckEndToEnd, EveryReporterOnTheSharedProject) {
    TAVRIK_REQUIRE_BINARY();
    const std::string project = fixture_path("check/project").string();
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{}, "concise"},
        {{"--reporter", "concise"}, "concise"},
        {{"--reporter", "full"}, "full"},
        {{"--reporter", "json"}, "json"},
        {{"--output-format", "json"}, "json"},
        {{"--reporter=json-lines"}, "json-lines"},
        {{"--reporter", "grouped"}, "grouped"},
        {{"--reporter", "github"}, "github"},
        {{"--reporter", "gitlab"}, "gitlab"},
        {{"--reporter", "junit"}, "junit"},
        {{"--reporter", "pylint"}, "pylint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult r = run_tavrik(with_args({"check", project}, c.args));
        expect_report(r.standard_output, c.expected);
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(CheckEndToEnd, EveryReporterWithoutFindings) {
    TAVRIK_REQUIRE_BINARY();
    const std::string clean = fixture_path("check/clean").string();
    const std::string passed = "All checks passed! (checked 1 files)\n";
    const std::map<std::string, std::string> expected = {
        {"concise", passed},
        {"full", passed},
        {"json", "[]\n"},
        {"json-lines", ""},
        {"grouped", passed},
        {"github", ""},
        {"gitlab", "[]\n"},
        {"junit",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"tavrik\" tests=\"0\" failures=\"0\">\n"
         "</testsuite>\n"},
        {"pylint", passed},
    };
    for (const auto& [reporter, text] : expected) {
        SCOPED_TRACE(reporter);
        const ProcessResult r = run_tavrik({"check", clean, "--select", "all", "--reporter", reporter});
        EXPECT_EQ(r.standard_output, text);
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(CheckEndToEnd, ColourOnlyOnATerminalAndNeverWithNoColor) {
    TAVRIK_REQUIRE_BINARY();
    const std::string project = fixture_path("check/project").string();
    struct Case {
        const char* name;
        const char* reporter;
        bool terminal;
        std::optional<std::string> no_color;
        bool coloured;
    } cases[] = {
        {"concise on a terminal", "concise", true, std::nullopt, true},
        {"full on a terminal", "full", true, std::nullopt, true},
        {"grouped on a terminal", "grouped", true, std::nullopt, true},
        {"pylint on a terminal", "pylint", true, std::nullopt, true},
        {"concise into a pipe", "concise", false, std::nullopt, false},
        {"empty NO_COLOR", "concise", true, "", false},
        {"NO_COLOR=1", "full", true, "1", false},
        {"NO_COLOR that is not UTF-8", "grouped", true, "\xff\xfe", true},
        {"json on a terminal", "json", true, std::nullopt, false},
        {"github on a terminal", "github", true, std::nullopt, false},
        {"junit on a terminal", "junit", true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.output_to_terminal = c.terminal;
        if (c.no_color) options.environment.push_back("NO_COLOR=" + *c.no_color);
        const ProcessResult r = run_tavrik({"check", project, "--reporter", c.reporter}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.standard_output.find('\x1b') != std::string::npos, c.coloured);
        // Colour adds escapes and changes nothing else.
        expect_report(without_escapes(r.standard_output), c.reporter);
    }

    ProcessOptions terminal;
    terminal.output_to_terminal = true;
    expect_report(run_tavrik({"check", project}, terminal).standard_output, "concise.color");
}

TEST(CheckEndToEnd, RefusedCommandLinesExitWithTwo) {
    TAVRIK_REQUIRE_BINARY();
    const std::string project = fixture_path("check/project").string();
    const std::string hint =
        "hint: use `TVRK-<letter><digits>`, a class token like `TVRK-3xx`, or a preset (`all`, `none`, "
        "`recommended`)\n";
    auto unknown = [&](const std::string& token) {
        return "error: unknown diagnostic code or token `" + token + "`\n" + hint;
    };
    struct Case {
        std::vector<std::string> args;
        std::string error;  // the whole of standard error
    } cases[] = {
        {{"--unsafe"}, "error: --unsafe requires --fix\n"},
        {{"--unsafe", "--select", "bogus"}, "error: --unsafe requires --fix\n"},
        {{"--select", "W101"}, unknown("W101")},
        {{"--select", "TVRK-w101"}, unknown("TVRK-w101")},
        {{"--select", "TVRK-W10"}, unknown("TVRK-W10")},
        {{"--select", "TVRK-W1xx"}, unknown("TVRK-W1xx")},
        {{"--select", "TVRK-X101"}, unknown("TVRK-X101")},
        {{"--select", "TVRK-W1010"}, unknown("TVRK-W1010")},
        {{"--select", "All"}, unknown("All")},
        {{"--select", "TVRK-W101,,TVRK-W201"}, unknown("")},
        {{"--select="}, unknown("")},
        {{"--select", " TVRK-W101"}, unknown(" TVRK-W101")},
        {{"--ignore", "TVRK-4XX"}, unknown("TVRK-4XX")},
        {{"--select", "first,TVRK-W101", "--ignore", "second"}, unknown("first")},
        {{"--select", "TVRK-W101", "--ignore", "TVRK-W101,second"}, unknown("second")},
        {{"no/such/path"}, "error: path does not exist: no/such/path\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult r = run_tavrik(with_args({"check", project}, c.args));
        EXPECT_EQ(r.standard_output, "");
        EXPECT_EQ(r.standard_error, c.error);
        EXPECT_EQ(r.status, 2);
    }
}

TEST(CheckEndToEnd, SelectAndIgnoreLists) {
    TAVRIK_REQUIRE_BINARY();
    const std::string project = fixture_path("check/project").string();
    const std::string passed = "All checks passed! (checked 2 files)\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> codes;
        std::string summary;  // everything after the finding lines
    } cases[] = {
        {{"--select", "all"},
         {"TVRK-H205", "TVRK-W403", "TVRK-W409", "TVRK-W201", "TVRK-H414", "TVRK-W402", "TVRK-E401"},
         "[*] 1 fixable with the `--fix` option.\n[*] 1 fixable with `--fix --unsafe`.\n"
         "Found 7 problems (1 errors, 4 warnings, 2 hints) in 2 files (checked 2 files).\n"},
        {{"--select", "recommended,TVRK-H414"},
         {"TVRK-H205", "TVRK-W403", "TVRK-W409", "TVRK-W201", "TVRK-H414", "TVRK-W402", "TVRK-E401"},
         "[*] 1 fixable with the `--fix` option.\n[*] 1 fixable with `--fix --unsafe`.\n"
         "Found 7 problems (1 errors, 4 warnings, 2 hints) in 2 files (checked 2 files).\n"},
        {{"--select", "recommended", "--select", "none"}, kRecommendedCodes, kRecommendedSummary},
        {{"--ignore", "none"}, kRecommendedCodes, kRecommendedSummary},
        {{"--select", "TVRK-4xx"},
         {"TVRK-W403", "TVRK-W409", "TVRK-H414", "TVRK-W402", "TVRK-E401"},
         "[*] 1 fixable with the `--fix` option.\n[*] 1 fixable with `--fix --unsafe`.\n"
         "Found 5 problems (1 errors, 3 warnings, 1 hints) in 2 files (checked 2 files).\n"},
        {{"--select", "TVRK-E401", "--select", "TVRK-H205"},
         {"TVRK-H205", "TVRK-E401"},
         "Found 2 problems (1 errors, 1 hints) in 2 files (checked 2 files).\n"},
        {{"--select", "all", "--ignore", "TVRK-4xx"},
         {"TVRK-H205", "TVRK-W201"},
         "Found 2 problems (1 warnings, 1 hints) in 2 files (checked 2 files).\n"},
        {{"--ignore", "TVRK-W402,TVRK-W403", "--ignore", "TVRK-2xx"},
         {"TVRK-W409", "TVRK-E401"},
         "[*] 1 fixable with `--fix --unsafe`.\nFound 2 problems (1 errors, 1 warnings) in 2 files (checked 2 files).\n"},
        {{"--select", "TVRK-W409"},
         {"TVRK-W409"},
         "[*] 1 fixable with `--fix --unsafe`.\nFound 1 problem (1 warnings) in 1 files (checked 2 files).\n"},
        {{"--select", "TVRK-W201,none"}, {}, passed},
        {{"--select", "none"}, {}, passed},
        {{"--select", "TVRK-I999"}, {}, passed},
        {{"--select", "TVRK-H414", "--ignore", "recommended"}, {}, passed},
        {{"--ignore", "all"}, {}, passed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult r = run_tavrik(with_args({"check", project}, c.args));
        EXPECT_EQ(r.standard_output, project_lines(c.codes) + c.summary);
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, c.codes.empty() ? 0 : 1);
    }
}

TEST(CheckEndToEnd, ExitZeroKeepsTheReportAndClearsTheStatus) {
    TAVRIK_REQUIRE_BINARY();
    const ProcessResult r = run_tavrik({"check", fixture_path("check/project").string(), "--exit-zero"});
    expect_report(r.standard_output, "concise");
    EXPECT_EQ(r.status, 0);
}

// Which "# noqa" forms the check command honours, one column per line.
constexpr const char* kNoqaReport =
    "models.py:15:5: TVRK-H205 DateTime column `Event.plain` is timezone-naive; pass timezone=True\n"
    "models.py:22:5: TVRK-H205 DateTime column `Event.other` is timezone-naive; pass timezone=True\n"
    "models.py:23:5: TVRK-H205 DateTime column `Event.lower` is timezone-naive; pass timezone=True\n"
    "models.py:24:5: TVRK-H205 DateTime column `Event.capital` is timezone-naive; pass timezone=True\n"
    "models.py:25:5: TVRK-H205 DateTime column `Event.unspaced` is timezone-naive; pass timezone=True\n"
    "models.py:26:5: TVRK-H205 DateTime column `Event.whole` is timezone-naive; pass timezone=True\n"
    "models.py:27:5: TVRK-H205 DateTime column `Event.trailing` is timezone-naive; pass timezone=True\n"
    "models.py:28:5: TVRK-H205 DateTime column `Event.empty` is timezone-naive; pass timezone=True\n"
    "models.py:29:5: TVRK-H205 DateTime column `Event.quoted` is timezone-naive; pass timezone=True\n"
    "Found 9 problems (9 hints) in 1 files (checked 1 files).\n";

TEST(CheckEndToEnd, NoqaFormsWithLineFeedAndCarriageReturnLineEnds) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    scratch.copy_fixture("check/noqa", "lf");
    scratch.copy_fixture("check/noqa", "crlf");
    std::string crlf;
    for (char ch : read_whole_file(scratch.path("lf/models.py"))) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }
    write_whole_file(scratch.path("crlf/models.py"), crlf);

    for (const char* folder : {"lf", "crlf"}) {
        SCOPED_TRACE(folder);
        const ProcessResult r = run_tavrik({"check", scratch.path(folder).string()});
        EXPECT_EQ(r.standard_output, kNoqaReport);
        EXPECT_EQ(r.status, 1);
    }
    // The suppressed findings are still there to be selected away or not.
    const ProcessResult r = run_tavrik({"check", scratch.path("lf").string(), "--select", "TVRK-W201"});
    EXPECT_EQ(r.standard_output, "All checks passed! (checked 1 files)\n");
}

// Until something is fixed the report is the plain one plus the fix line;
// files without a fixable finding are never touched.
TEST(CheckEndToEnd, FixWithNothingToFix) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    scratch.copy_fixture("check/noqa", "noqa");
    scratch.copy_fixture("check/clean", "clean");
    const std::string noqa_source = read_whole_file(scratch.path("noqa/models.py"));
    const std::string clean_source = read_whole_file(scratch.path("clean/models.py"));
    std::string noqa_report = kNoqaReport;
    noqa_report += "Fixed 0 problems; 9 remaining.\n";

    struct Case {
        const char* folder;
        std::vector<std::string> args;
        std::string expected;
        int status;
    } cases[] = {
        {"noqa", {"--fix"}, noqa_report, 1},
        {"noqa", {"--fix", "--unsafe"}, noqa_report, 1},
        {"noqa", {"--fix", "--exit-zero"}, noqa_report, 0},
        {"clean", {"--fix"}, "Fixed 0 problems; 0 remaining.\n", 0},
        {"clean", {"--fix", "--reporter", "json"}, "[]\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult r = run_tavrik(with_args({"check", scratch.path(c.folder).string()}, c.args));
        EXPECT_EQ(r.standard_output, c.expected);
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, c.status);
    }
    EXPECT_EQ(read_whole_file(scratch.path("noqa/models.py")), noqa_source);
    EXPECT_EQ(read_whole_file(scratch.path("clean/models.py")), clean_source);
}

// The project root is found upwards from the first path, findings are shown
// relative to it, and the named paths only choose which findings show.
TEST(CheckEndToEnd, ProjectRootAndPathFilter) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    scratch.copy_fixture("check/project", "project");
    fs::create_directories(scratch.path("project/app/sub/deeper"));
    fs::create_directories(scratch.path("project/ap"));
    scratch.copy_fixture("check/project", "other");
    scratch.copy_fixture("check/project", "bare");
    fs::remove(scratch.path("bare/pyproject.toml"));
    scratch.copy_fixture("check/project", "gitted");
    fs::remove(scratch.path("gitted/pyproject.toml"));
    write_whole_file(scratch.path("gitted/.git"), "gitdir: elsewhere\n");
    fs::create_symlink(scratch.path("project/app"), scratch.path("linked"));

    const std::string everything = project_lines(kRecommendedCodes) + kRecommendedSummary;
    const std::string posts_only = project_lines({"TVRK-W201", "TVRK-W402", "TVRK-E401"}) +
                                   "Found 3 problems (1 errors, 2 warnings) in 1 files (checked 2 files).\n";
    const std::string models_only = project_lines({"TVRK-H205", "TVRK-W403", "TVRK-W409"}) +
                                    "[*] 1 fixable with the `--fix` option.\n[*] 1 fixable with `--fix --unsafe`.\n"
                                    "Found 3 problems (2 warnings, 1 hints) in 1 files (checked 2 files).\n";
    const std::string nothing = "All checks passed! (checked 2 files)\n";
    // A file named through a link from outside is analysed under that name,
    // which is no project path: it is shown whole and sorts first.
    std::string through_link;
    for (const char* code : {"TVRK-W201", "TVRK-W402", "TVRK-E401"}) {
        through_link += scratch.path("linked/posts.py").string() + project_lines({code}).substr(12);
    }
    through_link += project_lines({"TVRK-H205", "TVRK-W403", "TVRK-W409"}) + kRecommendedSummary;
    std::string unrooted = everything;
    for (std::size_t at; (at = unrooted.find("app/")) != std::string::npos;) unrooted.erase(at, 4);

    struct Case {
        const char* name;
        const char* cwd;  // inside the scratch folder
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"the root itself", "project", {}, everything},
        {"two levels below the root", "project/app/sub/deeper", {}, everything},
        {"a folder", "", {"project/app"}, everything},
        {"a folder with a trailing dot and slash", "", {"project/app/./"}, everything},
        {"one file", "", {"project/app/posts.py"}, posts_only},
        {"one file named from its folder", "project/app", {"posts.py"}, posts_only},
        {"one absolute file", "project/app/sub", {scratch.path("project/app/models.py").string()}, models_only},
        {"a second path outside the root", "", {"project/app/posts.py", "other/app/models.py"},
         posts_only + "1 path could not be checked.\n"},
        {"a second folder outside the root", "", {"project/app/posts.py", "other/app"},
         posts_only + "1 path could not be checked.\n"},
        {"a file through a link from outside the root", "", {"project/app/models.py", "linked/posts.py"},
         through_link},
        {"a file spelt with ..", "", {"project/app/sub/../posts.py"}, posts_only},
        {"a folder spelt with .. through a link", "", {"linked/sub/../posts.py"}, posts_only},
        {"..", "project/app/sub", {".."}, everything},
        {"a sibling through ..", "project/app/sub", {"../../app/posts.py"}, posts_only},
        {"a folder whose name only begins the same", "", {"project/ap"}, nothing},
        // Nothing above the scratch folder is taken to mark a project.
        {"no marker: the start is the root", "bare/app", {}, unrooted},
        {"a .git file marks the root", "gitted/app", {}, everything},
    };
    // A named path outside the root is not analysed in the wrong company: it
    // is said on standard error, and the run does not pass.
    const std::string outside = ": skipped: outside the project root " + scratch.path("project").string() + "\n";
    const std::map<std::string, std::string> errors = {
        {"a second path outside the root", "error: other/app/models.py" + outside},
        {"a second folder outside the root", "error: other/app" + outside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.working_directory = scratch.path(c.cwd);
        const ProcessResult r = run_tavrik(with_args({"check"}, c.args), options);
        EXPECT_EQ(r.standard_output, c.expected);
        const auto error = errors.find(c.name);
        EXPECT_EQ(r.standard_error, error == errors.end() ? "" : error->second);
        EXPECT_EQ(r.status, error != errors.end() ? 2 : c.expected == nothing ? 0 : 1);
    }
}

// Texts from the analysed files that would break a report's lines or drive
// the terminal: a foreign key whose triple-quoted string holds a line break
// and a GitHub workflow command, one holding ESC, backspace, DEL, NEL and
// U+2028, a file name with an OSC title sequence and one with a line feed.
void write_hostile_project(const fs::path& root) {
    fs::create_directories(root / ".git");
    write_whole_file(root / "evil\x1b]0;title\x07.py",
                     "from sqlalchemy import ForeignKey\n"
                     "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n\n"
                     "class Base(DeclarativeBase):\n    pass\n\n"
                     "class Post(Base):\n    __tablename__ = \"posts\"\n"
                     "    id: Mapped[int] = mapped_column(primary_key=True)\n"
                     "    author_id: Mapped[int] = mapped_column(ForeignKey(\"\"\"users\n"
                     "::error file=evil.py,line=1::owned.id\"\"\"))\n"
                     "    editor_id: Mapped[int] = mapped_column(ForeignKey(\"\x1b[2J\b\x7f\xc2\x85\xe2\x80\xa8"
                     "people.id\"))\n");
    write_whole_file(root / "line\nbreak.py",
                     "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n\n"
                     "class Base(DeclarativeBase):\n    pass\n\n"
                     "class Thing(Base):\n    id: Mapped[int] = mapped_column(primary_key=True)\n");
}

// Bytes that end a line or control a terminal, other than the line feeds
// that end the report's own lines.
std::size_t raw_control_bytes(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F) ++count;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) ++count;  // C1
        if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) ++count;
    }
    return count;
}

TEST(CheckEndToEnd, LineFormatsEscapeLineBreaksAndControlCharacters) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    write_hostile_project(scratch.path("project"));
    const std::string summary =
        "[*] 1 fixable with `--fix --unsafe`.\n"
        "Found 3 problems (2 errors, 1 warnings) in 2 files (checked 2 files).\n";
    const std::string evil = R"(evil\x1b]0;title\x07.py)";
    const std::string first = R"(Foreign key references unknown table `users\n::error file=evil.py,line=1::owned`)";
    const std::string second = R"(Foreign key references unknown table `\x1b[2J\x08\x7f\u0085\u2028people`)";
    const std::string thing = "Model `Thing` has no __tablename__";
    const std::map<std::string, std::string> expected = {
        {"concise", evil + ":10:55: TVRK-E301 " + first + "\n" +     //
                        evil + ":12:55: TVRK-E301 " + second + "\n" +  //
                        R"(line\nbreak.py:6:7: TVRK-W101 )" + thing + "\n" + summary},
        {"pylint", evil + ":10: [TVRK-E301] " + first + "\n" +     //
                       evil + ":12: [TVRK-E301] " + second + "\n" +  //
                       R"(line\nbreak.py:6: [TVRK-W101] )" + thing + "\n" + summary},
        {"grouped", evil + "\n  10:55: TVRK-E301 " + first + "\n  12:55: TVRK-E301 " + second + "\n" +
                        R"(line\nbreak.py)" + "\n  6:7: TVRK-W101 " + thing + "\n" + summary},
        {"full",
         "TVRK-E301: " + first + "\n   --> " + evil + ":10:55\n   |\n" +
             "10 |     author_id: Mapped[int] = mapped_column(ForeignKey(\"\"\"users\n" +
             "   |                                                       ^\n   |\n" +
             "   = note: disable with `# noqa: TVRK-E301` or in [tool.tavrik]\n\n" +
             "TVRK-E301: " + second + "\n   --> " + evil + ":12:55\n   |\n" +
             R"(12 |     editor_id: Mapped[int] = mapped_column(ForeignKey("\x1b[2J\x08\x7f\u0085\u2028people.id")))" +
             "\n   |                                                       " + std::string(38, '^') + "\n   |\n" +
             "   = note: disable with `# noqa: TVRK-E301` or in [tool.tavrik]\n\n" +
             "TVRK-W101: " + thing + "\n" + R"(  --> line\nbreak.py:6:7)" + "\n  |\n6 | class Thing(Base):\n" +
             "  |       ^^^^^\n  |\n" + "  = help: add `__tablename__ = \"table_name\"` to the class body\n" +
             "  = note: disable with `# noqa: TVRK-W101` or in [tool.tavrik]\n\n" + summary},
    };
    for (const auto& [reporter, text] : expected) {
        SCOPED_TRACE(reporter);
        const ProcessResult r = run_tavrik({"check", scratch.path("project").string(), "--reporter", reporter});
        EXPECT_EQ(r.standard_output, text);
        EXPECT_EQ(raw_control_bytes(r.standard_output), 0u);
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, 1);
    }
    // The machine formats keep their own escaping: the raw message still
    // reaches json, escaped as JSON escapes it.
    const ProcessResult json = run_tavrik({"check", scratch.path("project").string(), "--reporter", "json"});
    EXPECT_NE(json.standard_output.find(R"(`users\n::error file=evil.py,line=1::owned`)"), std::string::npos);
    EXPECT_NE(json.standard_output.find(R"("filename": "evil\u001b]0;title\u0007.py")"), std::string::npos);
}

// Eighteen folders each holding two links to the next, and the last of them
// one model file: 2^18 - 1 paths lead to it, and a link back to the top closes
// a cycle. The file is checked and reported once.
TEST(CheckEndToEnd, AFileReachedThroughManyLinksIsReportedOnce) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    fs::create_directories(scratch.path("project/.git"));
    constexpr int kLevels = 18;
    for (int level = 0; level < kLevels; ++level) {
        const fs::path dir = scratch.path("project/ladder/" + std::to_string(level));
        fs::create_directories(dir);
        if (level + 1 < kLevels) {
            fs::create_symlink("../" + std::to_string(level + 1), dir / "left");
            fs::create_symlink("../" + std::to_string(level + 1), dir / "right");
        }
    }
    const fs::path bottom = scratch.path("project/ladder/" + std::to_string(kLevels - 1));
    write_whole_file(bottom / "models.py",
                     "from sqlalchemy import ForeignKey\n"
                     "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n\n"
                     "class Base(DeclarativeBase):\n    pass\n\n"
                     "class Post(Base):\n    __tablename__ = \"posts\"\n"
                     "    id: Mapped[int] = mapped_column(primary_key=True)\n"
                     "    author_id: Mapped[int] = mapped_column(ForeignKey(\"users.id\"))\n");
    fs::create_hard_link(bottom / "models.py", bottom / "second_name.py");
    fs::create_symlink("../..", bottom / "top");

    const ProcessResult r = run_tavrik({"check", scratch.path("project").string(), "--reporter", "pylint"});
    EXPECT_EQ(r.standard_error, "");
    EXPECT_EQ(r.status, 1);
    const auto lines = std::count(r.standard_output.begin(), r.standard_output.end(), '\n');
    EXPECT_EQ(lines, 2) << r.standard_output;
    EXPECT_NE(r.standard_output.find(":10: [TVRK-E301] "), std::string::npos) << r.standard_output;
    EXPECT_TRUE(r.standard_output.ends_with("Found 1 problem (1 errors) in 1 files (checked 1 files).\n"))
        << r.standard_output;
}

constexpr const char* kUntitledModel =
    "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n\n\n"
    "class Base(DeclarativeBase):\n    pass\n\n\n"
    "class User(Base):\n    id: Mapped[int] = mapped_column(primary_key=True)\n";

std::string untitled_finding(const std::string& path) {
    return path + ":8:7: TVRK-W101 Model `User` has no __tablename__\n";
}

// A run of `check --select TVRK-W101` on the paths named in `args`, from
// the project folder, and what it must print and return.
struct NamedPathCase {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

void expect_named_path_runs(const fs::path& project, const std::vector<NamedPathCase>& cases) {
    for (const NamedPathCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ProcessOptions options;
        options.working_directory = project;
        const ProcessResult r = run_tavrik(with_args({"check", "--select", "TVRK-W101"}, c.args), options);
        EXPECT_EQ(r.standard_output, c.out);
        EXPECT_EQ(r.standard_error, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// A file named on the command line is checked and reported under the name
// given, whichever of its names (a symbolic link, a second hard link) the
// walk meets first; still once per run. A named path that cannot be analysed
// is said on standard error with the reason, and the run neither says all
// checks passed nor exits 0, not even with --exit-zero.
TEST(CheckEndToEnd, NamedPathsAreCheckedUnderTheirNamesOrSaidToBeSkipped) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    write_whole_file(scratch.path("pyproject.toml"), "");
    write_whole_file(scratch.path("app/models.py"), kUntitledModel);
    fs::create_symlink("models.py", scratch.path("app/alias.py"));
    fs::create_hard_link(scratch.path("app/models.py"), scratch.path("app/hard.py"));
    fs::create_hard_link(scratch.path("app/models.py"), scratch.path("app/second.py"));
    std::string book = kUntitledModel;
    book.replace(book.find("User"), 4, "Book");
    write_whole_file(scratch.path("lib/book.py"), book);
    fs::create_symlink("lib", scratch.path("linked_lib"));
    fs::create_symlink(".", scratch.path("top"));
    ASSERT_EQ(::mkfifo(scratch.path("app/fifo.py").c_str(), 0644), 0);
    // Neither UTF-8 nor naming a model: the walk passes it by, a run that
    // names it says it was skipped. So for a link that leads in a loop.
    write_whole_file(scratch.path("app/latin.py"), "name = \"caf\xe9\"\n");
    fs::create_symlink("loop.py", scratch.path("app/loop.py"));
    write_whole_file(scratch.path(".venv/models.py"), kUntitledModel);
    const auto book_finding = [](const std::string& path) {
        return path + ":8:7: TVRK-W101 Model `Book` has no __tablename__\n";
    };
    const std::string one =
        "[*] 1 fixable with `--fix --unsafe`.\nFound 1 problem (1 warnings) in 1 files (checked 2 files).\n";
    const std::string skipped_one =
        "No problems found in the files checked, but 1 path could not be checked (checked 2 files).\n";
    const std::vector<NamedPathCase> cases = {
        {{"app/models.py"}, untitled_finding("app/models.py") + one, "", 1},
        {{"app/alias.py"}, untitled_finding("app/alias.py") + one, "", 1},
        {{"app/hard.py"}, untitled_finding("app/hard.py") + one, "", 1},
        {{"app/second.py"}, untitled_finding("app/second.py") + one, "", 1},
        {{"app/alias.py", "app/models.py"}, untitled_finding("app/alias.py") + one, "", 1},
        {{"./app/../app/hard.py"}, untitled_finding("app/hard.py") + one, "", 1},
        // A folder too is walked under the name given.
        {{"linked_lib/book.py"}, book_finding("linked_lib/book.py") + one, "", 1},
        {{"linked_lib"}, book_finding("linked_lib/book.py") + one, "", 1},
        {{"linked_lib", "lib"}, book_finding("linked_lib/book.py") + one, "", 1},
        {{"lib", "top"}, book_finding("lib/book.py") + one, "", 1},
        // A folder the walk leaves out is still read when a file in it is named.
        {{".venv/models.py"},
         untitled_finding(".venv/models.py") +
             "[*] 1 fixable with `--fix --unsafe`.\nFound 1 problem (1 warnings) in 1 files (checked 3 files).\n",
         "", 1},
        {{"app/fifo.py"}, skipped_one, "error: app/fifo.py: skipped: not a regular file\n", 2},
        {{".venv"}, skipped_one, "error: .venv: skipped: a folder the walk does not enter\n", 2},
        {{"app/latin.py", "--exit-zero"}, skipped_one, "error: app/latin.py: skipped: not valid UTF-8\n", 2},
        {{"app/loop.py"},
         skipped_one,
         "error: app/loop.py: skipped: cannot be looked at (Too many levels of symbolic links)\n",
         2},
        {{"app/models.py", "app/fifo.py"}, untitled_finding("app/models.py") + one + "1 path could not be checked.\n",
         "error: app/fifo.py: skipped: not a regular file\n", 2},
    };
    expect_named_path_runs(scratch.root(), cases);
}

// Whether a run as a user the permissions bind can be made: this process's
// own user unless it is the superuser, else "nobody" (see
// run_tavrik_as_a_user).
#define REQUIRE_A_USER_THE_PERMISSIONS_BIND()             \
    do {                                                  \
        if (::geteuid() == 0) TAVRIK_REQUIRE_RUN_AS_NOBODY(); \
    } while (false)

// Runs the program as a user the permissions bind: this process's own user,
// or, for the superuser, "nobody", to whom everything below `tree` (and
// `tree` itself) is handed first.
ProcessResult run_tavrik_as_a_user(const fs::path& tree, std::vector<std::string> args, ProcessOptions options) {
    if (::geteuid() != 0) return run_tavrik(std::move(args), std::move(options));
    EXPECT_EQ(::lchown(tree.c_str(), kNobody, kNogroup), 0);
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        EXPECT_EQ(::lchown(entry.path().c_str(), kNobody, kNogroup), 0) << entry.path();
    }
    return run_tavrik_as(kNobody, kNogroup, std::move(args), std::move(options));
}

// What the permissions hide, named or met by the walk: each is said once,
// whichever path the run names.
TEST(CheckEndToEnd, NamedPathsThePermissionsHideAreSaidToBeSkipped) {
    TAVRIK_REQUIRE_BINARY();
    REQUIRE_A_USER_THE_PERMISSIONS_BIND();
    ScratchFolder scratch;
    write_whole_file(scratch.path("pyproject.toml"), "");
    write_whole_file(scratch.path("unlisted/models.py"), kUntitledModel);
    write_whole_file(scratch.path("closed/models.py"), kUntitledModel);
    write_whole_file(scratch.path("secret.py"), kUntitledModel);
    const std::string closed = "error: closed: skipped: folder cannot be listed (Permission denied)\n";
    const std::string secret = "error: secret.py: skipped: cannot be read\n";
    const std::string unlisted = "error: unlisted: skipped: folder cannot be listed (Permission denied)\n";
    const auto skipped = [](int paths) {
        return "No problems found in the files checked, but " + std::to_string(paths) +
               " paths could not be checked (checked 0 files).\n";
    };
    const std::vector<NamedPathCase> cases = {
        {{"unlisted/models.py"},
         untitled_finding("unlisted/models.py") +
             "Found 1 problem (1 warnings) in 1 files (checked 1 files).\n3 paths could not be checked.\n",
         closed + secret + unlisted, 2},
        {{"unlisted"}, skipped(3), closed + secret + unlisted, 2},
        {{"closed/models.py"},
         skipped(4),
         closed + "error: closed/models.py: skipped: cannot be looked at (Permission denied)\n" + secret + unlisted,
         2},
        {{"secret.py"}, skipped(3), closed + secret + unlisted, 2},
    };
    fs::permissions(scratch.path("unlisted"), fs::perms::owner_exec);
    fs::permissions(scratch.path("closed"), fs::perms::none);
    fs::permissions(scratch.path("secret.py"), fs::perms::none);
    for (const NamedPathCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ProcessOptions options;
        options.working_directory = scratch.root();
        const ProcessResult r =
            run_tavrik_as_a_user(scratch.root(), with_args({"check", "--select", "TVRK-W101"}, c.args), options);
        EXPECT_EQ(r.standard_output, c.out);
        EXPECT_EQ(r.standard_error, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// What the walk meets and may not look into, as a user the permissions
// bind: a folder it may not list (named below, met, or the working folder),
// one it may list but not enter, a model file it may not read. Each is said
// on standard error and the run does not pass, as for a named path; a named
// folder below one the walk cannot list is walked from itself.
TEST(CheckEndToEnd, WhatTheWalkMayNotLookIntoIsSaidToBeSkipped) {
    TAVRIK_REQUIRE_BINARY();
    REQUIRE_A_USER_THE_PERMISSIONS_BIND();
    std::string book = kUntitledModel;
    book.replace(book.find("User"), 4, "Book");
    const std::string user = untitled_finding("app/models.py");
    const std::string book_finding = "locked/b/models.py:8:7: TVRK-W101 Model `Book` has no __tablename__\n";
    // A run that could not look at everything offers no fix.
    const auto found = [](int checked) {
        return "Found 1 problem (1 warnings) in 1 files (checked " + std::to_string(checked) +
               " files).\n1 path could not be checked.\n";
    };
    const std::string unlisted = "error: locked: skipped: folder cannot be listed (Permission denied)\n";
    struct Case {
        const char* name;
        const char* obstacle;  // the path given `mode`
        fs::perms mode;
        const char* cwd;
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {"a named folder below one that may be entered, not listed", "locked", fs::perms(0311), "", {"locked/b"},
         book_finding + found(2), unlisted},
        {"a folder that may be entered, not listed", "locked", fs::perms(0311), "", {}, user + found(1), unlisted},
        {"no path in a folder that may be entered, not listed", "locked", fs::perms(0311), "locked", {},
         user + found(1), "error: .: skipped: folder cannot be listed (Permission denied)\n"},
        {"`.` in a folder that may be entered, not listed", "locked", fs::perms(0311), "locked", {"."},
         "No problems found in the files checked, but 1 path could not be checked (checked 1 files).\n",
         "error: .: skipped: folder cannot be listed (Permission denied)\n"},
        {"a folder that may be neither listed nor entered", "locked", fs::perms::none, "", {}, user + found(1),
         unlisted},
        {"a folder that may be listed, not entered", "locked", fs::perms(0600), "", {}, user + found(1),
         "error: locked: skipped: folder cannot be entered (Permission denied)\n"},
        {"a model file that may not be read", "locked/b/models.py", fs::perms::none, "", {}, user + found(1),
         "error: locked/b/models.py: skipped: cannot be read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        write_whole_file(scratch.path("project/pyproject.toml"), "");
        write_whole_file(scratch.path("project/app/models.py"), kUntitledModel);
        write_whole_file(scratch.path("project/locked/b/models.py"), book);
        ProcessOptions options;
        options.working_directory = scratch.path("project") / c.cwd;
        fs::permissions(scratch.path("project") / c.obstacle, c.mode);
        const ProcessResult r =
            run_tavrik_as_a_user(scratch.root(), with_args({"check", "--select", "TVRK-W101"}, c.args), options);
        EXPECT_EQ(r.standard_output, c.out);
        EXPECT_EQ(r.standard_error, c.err);
        EXPECT_EQ(r.status, 2);
    }
}

// A working folder that is gone: no path and "." alike say so and do not
// pass.
TEST(CheckEndToEnd, NoPathInAWorkingFolderThatIsGoneIsSaidToBeSkipped) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    for (const std::vector<std::string>& paths : {std::vector<std::string>{}, std::vector<std::string>{"."}}) {
        SCOPED_TRACE(::testing::PrintToString(paths));
        fs::create_directories(scratch.path("gone"));
        ProcessOptions options;
        options.working_directory = scratch.root();
        options.args = with_args({"-c", "cd gone && rmdir ../gone && exec \"$0\" check \"$@\"", tavrik_binary().string()},
                                 paths);
        const ProcessResult r = run_process("/bin/sh", options);
        EXPECT_EQ(r.standard_output,
                  "No problems found in the files checked, but 1 path could not be checked (checked 0 files).\n");
        EXPECT_EQ(r.standard_error, "error: .: skipped: cannot be looked at (No such file or directory)\n");
        EXPECT_EQ(r.status, 2);
    }
}

// A source that declares its encoding (PEP 263) is read in it: findings
// point at the places in the text, their columns counting bytes of its
// UTF-8 form as for every file, and a fix is written back in that encoding.
// One whose encoding tavrik cannot read, or that is not valid in it, is said
// to be skipped when it may hold models.
TEST(CheckEndToEnd, ASourceIsReadInTheEncodingItDeclares) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    const fs::path root = scratch.path("project");
    write_whole_file(root / "pyproject.toml", "");
    const std::string latin =
        "# -*- coding: latin-1 -*-\n"
        "from sqlalchemy import ForeignKey\n"
        "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n\n\n"
        "class Base(DeclarativeBase):\n    pass\n\n\n"
        "class Caf\xe9(Base):\n"
        "    id: Mapped[int] = mapped_column(primary_key=True)\n"
        "    h\xf4te_id: Mapped[int] = mapped_column(ForeignKey(\"h\xf4tes.id\"))\n";
    write_whole_file(root / "app/latin.py", latin);
    write_whole_file(root / "app/plain.py", "# coding: klingon\nx = 1\n");
    write_whole_file(root / "app/undeclared.py", "x = 'caf\xe9'\n");

    ProcessResult r = run_tavrik({"check", root.string(), "--select", "TVRK-W101,TVRK-E301"});
    EXPECT_EQ(r.standard_output,
              "app/latin.py:10:7: TVRK-W101 Model `Caf\xc3\xa9` has no __tablename__\n"
              "app/latin.py:12:54: TVRK-E301 Foreign key references unknown table `h\xc3\xb4tes`\n"
              "[*] 1 fixable with `--fix --unsafe`.\n"
              "Found 2 problems (1 errors, 1 warnings) in 1 files (checked 1 files).\n");
    EXPECT_EQ(r.standard_error, "");
    EXPECT_EQ(r.status, 1);

    r = run_tavrik({"check", root.string(), "--select", "TVRK-W101", "--fix", "--unsafe"});
    EXPECT_EQ(r.standard_error, "");
    EXPECT_EQ(r.status, 0) << r.standard_output;
    std::string fixed = latin;
    fixed.insert(fixed.find("    id:"), "    __tablename__ = \"caf\xe9s\"\n");
    EXPECT_EQ(read_whole_file(root / "app/latin.py"), fixed);

    write_whole_file(root / "app/unknown.py", "# coding: klingon\nimport sqlalchemy\n");
    write_whole_file(root / "app/ascii.py", "# coding: ascii\nimport sqlalchemy  # caf\xe9\n");
    r = run_tavrik({"check", root.string(), "--select", "TVRK-W101"});
    EXPECT_EQ(r.standard_output,
              "No problems found in the files checked, but 2 paths could not be checked (checked 1 files).\n");
    EXPECT_EQ(r.standard_error,
              "error: app/ascii.py: skipped: not valid in the encoding it declares\n"
              "error: app/unknown.py: skipped: declares an encoding tavrik cannot read\n");
    EXPECT_EQ(r.status, 2);
}

// A model file below a path longer than the system takes in one call: the
// walk goes down one folder at a time.
TEST(CheckEndToEnd, AModelFileBelowAPathLongerThanPathMaxIsChecked) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    write_whole_file(scratch.path("project/pyproject.toml"), "");
    const std::string folder(200, 'd');
    const fs::path deep = scratch.deep_file("project", folder, 25, "models.py", kUntitledModel);
    ASSERT_GT(deep.native().size(), std::size_t{PATH_MAX});
    const ProcessResult r = run_tavrik({"check", "--select", "TVRK-W101", scratch.path("project").string()});
    EXPECT_EQ(r.standard_output, untitled_finding(deep.lexically_relative(scratch.path("project")).string()) +
                                     "Found 1 problem (1 warnings) in 1 files (checked 1 files).\n");
    EXPECT_EQ(r.standard_error, "");
    EXPECT_EQ(r.status, 1);
}

// A link into a pseudo file system is not followed: through /proc/self/cwd
// the walk would reach the folder the program runs in, and through
// /proc/N/root the whole machine. Nor is a link to a folder that holds the
// project, "/" among them: through it the walk would read the machine, the
// project again among it.
TEST(CheckEndToEnd, ALinkIntoAPseudoFileSystemOrAboveTheProjectIsNotFollowed) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    write_whole_file(scratch.path("project/pyproject.toml"), "");
    write_whole_file(scratch.path("project/models.py"), kUntitledModel);
    fs::create_symlink("/proc/self/cwd", scratch.path("project/here"));
    fs::create_symlink("/proc", scratch.path("project/proc"));
    fs::create_symlink("/", scratch.path("project/slash"));
    fs::create_directories(scratch.path("project/lib"));
    fs::create_symlink("../..", scratch.path("project/lib/above"));
    write_whole_file(scratch.path("elsewhere/other.py"), kUntitledModel);
    ProcessOptions options;
    options.working_directory = scratch.path("elsewhere");
    const ProcessResult r =
        run_tavrik({"check", "--select", "TVRK-W101", scratch.path("project").string()}, options);
    EXPECT_EQ(r.standard_output,
              untitled_finding("models.py") +
                  "[*] 1 fixable with `--fix --unsafe`.\nFound 1 problem (1 warnings) in 1 files (checked 1 files).\n");
    EXPECT_EQ(r.standard_error, "");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace tavrik::testing
