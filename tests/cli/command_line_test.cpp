/*
 * Tests the tavrik command-line parser by calling parse_command_line directly. Accepted argument
 * lists must yield a Cli holding the subcommand's arguments (lsp, check, schema or stats).
 * Rejected lists, help and version must yield a CommandLineExit whose text, stream and status are
 * compared in full. The helpers parsed and exited unwrap the variant result and record a non-fatal
 * failure when the other alternative comes back, so one bad case does not stop the rest. Version
 * text, help layout, the reporter name mapping and the argc/argv overload each get their own test.
 */
#include "cli/command_line.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavrik::cli {
namespace {

using Args = std::vector<std::string>;

// Returns the accepted Cli. On an exit it records the exit text as a failure and returns a default
// Cli, so the caller's comparison still runs. That default equals the no-arguments expectation, so
// for the empty case only the recorded failure reveals the problem.
Cli parsed(const Args& args) {
    CommandLineResult result = parse_command_line(args);
    if (auto* exit = std::get_if<CommandLineExit>(&result)) {
        ADD_FAILURE() << "unexpected exit: " << exit->text;
        return {};
    }
    return std::get<Cli>(result);
}

// Mirror of parsed: returns the exit when the parser stopped. If the command line was accepted it
// records a failure and returns a default CommandLineExit, whose fields then mismatch the caller's
// expectations.
CommandLineExit exited(const Args& args) {
    CommandLineResult result = parse_command_line(args);
    if (auto* exit = std::get_if<CommandLineExit>(&result)) return *exit;
    ADD_FAILURE() << "the command line was accepted";
    return {};
}

// Rebuilds the full stderr text of a usage error so cases compare whole strings. For example,
// message "unexpected argument 'serve' found" with the top-level usage gives "error: unexpected
// argument 'serve' found", a blank line, "Usage: tavrik [OPTIONS] [SUBCOMMAND]", a blank line,
// then the '--help' hint ending in a newline.
std::string usage_error(std::string_view message, std::string_view usage) {
    return "error: " + std::string(message) + "\n\n" + std::string(usage) +
           "\n\nFor more information, try '--help'.\n";
}

// Starts from a default CheckArgs and lets the lambda set only the fields a case cares about, so
// every other field is checked against its default. The auto&& parameter makes this a function
// template that accepts any callable.
CheckArgs check_with(auto&& edit) {
    CheckArgs args;
    edit(args);
    return args;
}

// Each case compares the whole Cli value, so a field set by accident fails the case just like a
// field left unset.
TEST(CommandLine, AcceptedCommandLines) {
    struct Case {
        const char* name;
        Args args;
        Cli expected;
    };
    const Case cases[] = {
        {"no arguments serve the language server", {}, Cli{}},
        {"lsp alone", {"lsp"}, Cli{LspArgs{false}}},
        {"lsp with stdio", {"lsp", "--stdio"}, Cli{LspArgs{true}}},
        {"check defaults", {"check"}, Cli{CheckArgs{}}},
        {"check paths keep their order", {"check", "b", "a", "check"},
         Cli{check_with([](CheckArgs& a) { a.paths = {"b", "a", "check"}; })}},
        {"repeated select is split at commas and appended", {"check", "--select", "TVRK-W101,TVRK-4xx", "--select", "all"},
         Cli{check_with([](CheckArgs& a) { a.select = {"TVRK-W101", "TVRK-4xx", "all"}; })}},
        {"empty parts stay for the selector check", {"check", "--ignore=,TVRK-W101,", "--ignore="},
         Cli{check_with([](CheckArgs& a) { a.ignore = {"", "TVRK-W101", "", ""}; })}},
        {"every reporter name", {"check", "--reporter=json-lines"},
         Cli{check_with([](CheckArgs& a) { a.reporter = Reporter::JsonLines; })}},
        {"hidden alias of reporter", {"check", "--output-format", "json"},
         Cli{check_with([](CheckArgs& a) { a.reporter = Reporter::Json; })}},
        {"flags", {"check", "--exit-zero", "--unsafe", "--fix", "src"}, Cli{check_with([](CheckArgs& a) {
             // The flags come before the path on the command line but map to separate fields, so
             // their order on the command line has no effect on the result.
             a.paths = {"src"};
             a.fix = true;
             a.apply_unsafe = true;
             a.exit_zero = true;
         })}},
        {"unsafe without fix is left to the runner", {"check", "--unsafe"},
         Cli{check_with([](CheckArgs& a) { a.apply_unsafe = true; })}},
        {"after -- everything is a path", {"check", "--", "--fix", "-x"},
         Cli{check_with([](CheckArgs& a) { a.paths = {"--fix", "-x"}; })}},
        {"a lone ++ is a path", {"check", "++", "a"}, Cli{check_with([](CheckArgs& a) { a.paths = {"++", "a"}; })}},
        {"paths need not be UTF-8", {"check", "\xff\xfe"}, Cli{check_with([](CheckArgs& a) { a.paths = {"\xff\xfe"}; })}},
        {"schema defaults", {"schema"}, Cli{SchemaArgs{}}},
        {"schema accepts any format", {"schema", "--format", "dot", "--output=out.md", "models"},
         Cli{SchemaArgs{{"models"}, "dot", std::filesystem::path("out.md")}}},
        {"stats defaults", {"stats"}, Cli{StatsArgs{}}},
        {"stats output format", {"stats", "--output-format=json", "a", "b"}, Cli{StatsArgs{{"a", "b"}, "json"}}},
    };
    // All cases share one EXPECT, so the trace carries the case name into any failure message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsed(c.args), c.expected);
    }
}

// The usage line in each case is that of the parser that rejected the argument. For example, '-V'
// after check gets check's usage because only the top level accepts it.
TEST(CommandLine, UsageErrorsGoToStandardErrorWithStatusTwo) {
    const std::string top = "Usage: tavrik [OPTIONS] [SUBCOMMAND]";
    const std::string check = "Usage: tavrik check [OPTIONS] [PATHS...]";
    const std::string schema = "Usage: tavrik schema [OPTIONS] [PATHS...]";
    const std::string stats = "Usage: tavrik stats [OPTIONS] [PATHS...]";
    const std::string lsp = "Usage: tavrik lsp [OPTIONS]";
    const std::string help = "Usage: tavrik help [OPTIONS] [COMMAND...]";
    struct Case {
        const char* name;
        Args args;
        std::string message;
        std::string usage;
    };
    const Case cases[] = {
        {"unknown subcommand", {"serve"}, "unexpected argument 'serve' found", top},
        {"stdio belongs to lsp", {"--stdio"}, "unexpected argument '--stdio' found", top},
        {"unknown option", {"check", "src", "--fast"}, "unexpected argument '--fast' found", check},
        {"lsp takes no paths", {"lsp", "x"}, "unexpected argument 'x' found", lsp},
        {"version belongs to the top level", {"check", "-V"}, "unexpected argument '-V' found", check},
        {"stats has no --format", {"stats", "--format", "json"}, "unexpected argument '--format' found", stats},
        {"reporter names are exact",
         {"check", "--reporter", "JSON"},
         "invalid value 'JSON' for '--reporter <REPORTER>'\n"
         "  [possible values: concise, full, json, json-lines, grouped, github, gitlab, junit, pylint]",
         check},
        {"the alias checks its value too",
         {"check", "--output-format=xml"},
         "invalid value 'xml' for '--reporter <REPORTER>'\n"
         "  [possible values: concise, full, json, json-lines, grouped, github, gitlab, junit, pylint]",
         check},
        {"missing value", {"check", "--select"}, "a value is required for '--select <SELECT>' but none was supplied",
         check},
        {"missing value of the alias", {"check", "--output-format"},
         "a value is required for '--output-format <REPORTER>' but none was supplied", check},
        {"missing file", {"schema", "--output"}, "a value is required for '--output <FILE>' but none was supplied",
         schema},
        {"reporter given twice", {"check", "--reporter", "json", "--reporter", "full"},
         "the argument '--reporter <REPORTER>' cannot be used multiple times", check},
        {"reporter and its alias", {"check", "--output-format", "json", "--reporter", "json"},
         "the argument '--reporter <REPORTER>' cannot be used multiple times", check},
        {"flag given twice", {"check", "--fix", "--fix"}, "the argument '--fix' cannot be used multiple times", check},
        {"format given twice", {"stats", "--output-format=a", "--output-format=b"},
         "the argument '--output-format <FORMAT>' cannot be used multiple times", stats},
        {"flags take no value", {"check", "--fix=yes"},
         "unexpected value 'yes' for '--fix' found; no more were expected", check},
        {"not even an empty one", {"lsp", "--stdio="}, "unexpected value '' for '--stdio' found; no more were expected",
         lsp},
        {"select must be UTF-8", {"check", "--select", "TVRK-W101,\xff"},
         "invalid UTF-8 was detected in one or more arguments", check},
        {"format must be UTF-8", {"schema", "--format", "\xc3"}, "invalid UTF-8 was detected in one or more arguments",
         schema},
        {"bytes in messages are made valid", {"\xff"}, "unexpected argument '\xEF\xBF\xBD' found", top},
        {"help of an unknown subcommand", {"help", "serve"}, "unrecognized subcommand 'serve'", help},
    };
    // Every rejection must go to stderr with status 2, and the whole text must match, including
    // the trailing help hint.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLineExit exit = exited(c.args);
        EXPECT_EQ(exit.stream, OutputStream::Stderr);
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(exit.text, usage_error(c.message, c.usage));
    }
}

// The stamp comes from a compile-time macro and must be a non-empty run of decimal digits.
TEST(CommandLine, VersionTextCarriesTheBuildStamp) {
    const std::string stamp = TAVRIK_BUILD_STAMP;
    ASSERT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(version_text(), "0.2.4 (build: " + stamp + ")");
    for (const char* flag : {"-V", "--version"}) {
        SCOPED_TRACE(flag);
        // The exit text adds the program name and a trailing newline to version_text and goes to
        // stdout with status 0, unlike usage errors.
        EXPECT_EQ(exited({flag}), (CommandLineExit{"tavrik 0.2.4 (build: " + stamp + ")\n", OutputStream::Stdout, 0}));
    }
}

// The three ways of asking for top-level help must produce identical exits.
TEST(CommandLine, HelpGoesToStandardOutput) {
    const CommandLineExit top = exited({"--help"});
    EXPECT_EQ(top.stream, OutputStream::Stdout);
    EXPECT_EQ(top.status, 0);
    EXPECT_EQ(exited({"-h"}), top);
    EXPECT_EQ(exited({"help"}), top);
    EXPECT_NE(top.text.find("Language server for SQLAlchemy ORM intelligence"), std::string::npos);
    // Each search starts where the previous item was found, so the loop checks the order of the
    // listing, not just presence. If one item is missing, at becomes npos and every later search
    // from npos fails too, so a single miss also fails the items after it.
    std::size_t at = 0;
    for (const char* line : {"lsp", "Serve the language server over stdio", "check",
                             "Run headless diagnostics (CI linter)", "schema", "Print workspace ER schema", "stats",
                             "Print workspace model statistics"}) {
        SCOPED_TRACE(line);
        at = top.text.find(line, at);
        EXPECT_NE(at, std::string::npos);
    }

    // The help of a subcommand is the same whether asked with --help after it, through help, or
    // with --help before it.
    const CommandLineExit check = exited({"check", "--help"});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(exited({"help", "check"}), check);
    EXPECT_EQ(exited({"--help", "check"}), check);
    // --output-format is a hidden alias of --reporter and must not appear in check's help.
    EXPECT_EQ(check.text.find("--output-format"), std::string::npos);
    at = 0;
    for (const char* fragment : {"Files or directories to check (default: current directory)", "--select", "--ignore",
                              "--reporter REPORTER:{concise,full,json,json-lines,grouped,github,gitlab,junit,pylint}"
                              "=concise",
                              "Output reporter — concise (default)", "--fix", "--unsafe", "--exit-zero"}) {
        SCOPED_TRACE(fragment);
        at = check.text.find(fragment, at);
        EXPECT_NE(at, std::string::npos);
    }

    // Uses the short -h flag on schema to cover it for subcommands.
    for (const char* fragment : {"--format FORMAT=mermaid", "--output FILE"}) {
        EXPECT_NE(exited({"schema", "-h"}).text.find(fragment), std::string::npos) << fragment;
    }
    EXPECT_NE(exited({"stats", "--help"}).text.find("--output-format FORMAT=text"), std::string::npos);
    EXPECT_NE(exited({"lsp", "--help"}).text.find("--stdio"), std::string::npos);
}

// The position of each name in this array must equal the numeric value of its Reporter, and
// reporter_name must give the name back.
TEST(CommandLine, ReporterNamesRoundTrip) {
    const char* names[] = {"concise", "full", "json", "json-lines", "grouped", "github", "gitlab", "junit", "pylint"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        const std::optional<Reporter> reporter = parse_reporter(names[i]);
        ASSERT_TRUE(reporter.has_value());
        EXPECT_EQ(static_cast<std::size_t>(*reporter), i);
        EXPECT_EQ(reporter_name(*reporter), names[i]);
    }
    // Matching is exact. An empty string, a different case, a prefix, a trailing space and a
    // missing hyphen are all rejected.
    for (const char* wrong : {"", "Json", "jso", "json ", "jsonlines"}) {
        EXPECT_FALSE(parse_reporter(wrong).has_value()) << wrong;
    }
}

// The count of 5 includes argv[0]. "tavrik" must be dropped, otherwise it would be read as an
// unknown subcommand.
TEST(CommandLine, ArgvSkipsTheProgramName) {
    const char* argv[] = {"tavrik", "check", "--reporter", "github", "app"};
    CheckArgs expected;
    expected.paths = {"app"};
    expected.reporter = Reporter::Github;
    EXPECT_EQ(std::get<Cli>(parse_command_line(5, argv)), Cli{expected});
}

}  // namespace
}  // namespace tavrik::cli
