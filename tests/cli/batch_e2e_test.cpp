// The `schema` and `stats` commands run as processes on a fixture folder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace tavrik::testing {
namespace {

namespace fs = std::filesystem;

std::string expected_output(const std::string& name) {
    return read_whole_file(fixture_path("cli/expected/" + name + ".out"));
}

TEST(SchemaEndToEnd, EachFormatOnStandardOutput) {
    TAVRIK_REQUIRE_BINARY();
    const std::string library = fixture_path("cli/library").string();
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"schema", library}, "schema.mermaid"},
        {{"schema", library, "--format", "mermaid"}, "schema.mermaid"},
        {{"schema", library, "--format=graphviz"}, "schema.graphviz"},
        {{"schema", library, "--format", "ascii"}, "schema.ascii"},
        {{"schema", library, "--format", "dot"}, "schema.mermaid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult r = run_tavrik(c.args);
        EXPECT_EQ(r.standard_output, expected_output(c.expected));
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(SchemaEndToEnd, OutputFileIsWrittenOrTheFailureReported) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    ProcessOptions in_scratch;
    in_scratch.working_directory = scratch.root();
    const std::string library = fixture_path("cli/library").string();

    ProcessResult r = run_tavrik({"schema", library, "--format", "ascii", "--output", "er.txt"}, in_scratch);
    EXPECT_EQ(r.standard_output, "");
    EXPECT_EQ(r.standard_error, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_whole_file(scratch.path("er.txt")), expected_output("schema.ascii"));

    r = run_tavrik({"schema", library, "--output", "missing/er.md"}, in_scratch);
    EXPECT_EQ(r.standard_output, "");
    EXPECT_EQ(r.standard_error, "error: could not write to missing/er.md: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(scratch.path("missing")));
}

TEST(StatsEndToEnd, TextAndJson) {
    TAVRIK_REQUIRE_BINARY();
    const std::string library = fixture_path("cli/library").string();
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"stats", library}, "stats.text"},
        {{"stats", library, "--output-format", "text"}, "stats.text"},
        {{"stats", library, "--output-format", "JSON"}, "stats.text"},
        {{"stats", library, "--output-format", "json"}, "stats.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult r = run_tavrik(c.args);
        std::string expected = expected_output(c.expected);
        expected.replace(expected.find("@WORKSPACE@"), 11, library);
        EXPECT_EQ(r.standard_output, expected);
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(BatchEndToEnd, MissingPathIsAnError) {
    TAVRIK_REQUIRE_BINARY();
    const std::string library = fixture_path("cli/library").string();
    const std::vector<std::string> cases[] = {
        {"check", "nowhere"},
        {"check", library, "nowhere"},
        {"schema", "nowhere"},
        {"schema", library, "nowhere", "--output", "x.md"},
        {"stats", "nowhere", "--output-format", "json"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult r = run_tavrik(args);
        EXPECT_EQ(r.standard_output, "");
        EXPECT_EQ(r.standard_error, "error: path does not exist: nowhere\n");
        EXPECT_EQ(r.status, 2);
    }
}

}  // namespace
}  // namespace tavrik::testing
