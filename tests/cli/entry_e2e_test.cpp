// The process entry: version, help, usage errors, the language-server road
// and a reader that goes away.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace tavrik::testing {
namespace {

// The expected version line is built from the TAVRIK_VERSION and TAVRIK_BUILD_STAMP macros, so it
// follows the build without a golden file. Both spellings must print exactly that line, print
// nothing on standard error and exit 0.
TEST(EntryEndToEnd, VersionAndHelpGoToStandardOutput) {
    TAVRIK_REQUIRE_BINARY();
    const std::string version = std::string("tavrik ") + TAVRIK_VERSION + " (build: " + TAVRIK_BUILD_STAMP + ")\n";
    for (const char* flag : {"--version", "-V"}) {
        SCOPED_TRACE(flag);
        const ProcessResult r = run_tavrik({flag});
        EXPECT_EQ(r.standard_output, version);
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, 0);
    }

    // The output of `check --help` is the reference that the other two spellings must match byte
    // for byte. Finding "--reporter" in it shows it is the help of check and not the top-level
    // help.
    const std::string check_help = run_tavrik({"check", "--help"}).standard_output;
    EXPECT_NE(check_help.find("--reporter"), std::string::npos);
    const std::vector<std::string> help_cases[] = {{"help", "check"}, {"check", "-h"}};
    for (const std::vector<std::string>& args : help_cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult r = run_tavrik(args);
        EXPECT_EQ(r.standard_output, check_help);
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, 0);
    }
    const ProcessResult top = run_tavrik({"--help"});
    EXPECT_NE(top.standard_output.find("Language server for SQLAlchemy ORM intelligence"), std::string::npos);
    EXPECT_EQ(top.status, 0);
}

TEST(EntryEndToEnd, ParserUsageErrorsGoToStandardErrorWithTwo) {
    TAVRIK_REQUIRE_BINARY();
    // Each case is a command line the parser rejects: an unknown subcommand or option, a value of
    // the wrong case, a missing value or an extra argument.
    const std::vector<std::string> cases[] = {
        {"--stdio"},
        {"frobnicate"},
        {"check", "--reporter", "JSON"},
        {"check", "--bogus"},
        {"check", "--select"},
        {"check", "--fix=yes"},
        {"check", "--reporter", "json", "--output-format", "json"},
        {"schema", "--format"},
        {"stats", "--format", "json"},
        {"lsp", "extra"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult r = run_tavrik(args);
        EXPECT_EQ(r.standard_output, "");
        // rfind with start 0 can match only at position 0, so this is a prefix test.
        EXPECT_EQ(r.standard_error.rfind("error: ", 0), 0u) << r.standard_error;
        EXPECT_NE(r.standard_error.find("--help"), std::string::npos) << r.standard_error;
        EXPECT_EQ(r.status, 2);
    }
}

TEST(EntryEndToEnd, LanguageServerRoadEndsWithItsInput) {
    TAVRIK_REQUIRE_BINARY();
    // No arguments, "lsp" and "lsp --stdio" all take the language-server path, and each must exit
    // 0.
    const std::vector<std::string> cases[] = {{}, {"lsp"}, {"lsp", "--stdio"}};
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(run_tavrik(args).status, 0);
    }
}

TEST(EntryEndToEnd, ReaderThatGoesAwayDoesNotKillTheProcess) {
    TAVRIK_REQUIRE_BINARY();
    ProcessOptions options;
    // With close_output set the program's reader is gone, yet the check must still end with status
    // 1 for its findings and write nothing to standard error.
    options.close_output = true;
    const ProcessResult r = run_tavrik({"check", fixture_path("check/project").string()}, options);
    EXPECT_EQ(r.standard_error, "");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace tavrik::testing
