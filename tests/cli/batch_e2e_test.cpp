// The `schema` and `stats` commands run as processes on a fixture folder.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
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

// The path of `program` on this process's PATH, or none.
std::optional<fs::path> find_program(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Every folder of the fixtures (the fixture root included) with a Python
// file somewhere below it.
std::vector<fs::path> fixture_folders_with_python() {
    const fs::path root(TAVRIK_FIXTURES_DIR);
    std::set<fs::path> folders;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file() || item.path().extension() != ".py") continue;
        for (fs::path folder = item.path().parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
            folders.insert(folder);
            if (folder == root) break;
        }
    }
    return {folders.begin(), folders.end()};
}

TEST(SchemaEndToEnd, EveryFixtureDiagramPassesMermaidsParserAndDot) {
    TAVRIK_REQUIRE_BINARY();
    const std::optional<fs::path> node = find_program("node");
    const std::optional<fs::path> dot = find_program("dot");
    const fs::path source_root = fs::path(TAVRIK_FIXTURES_DIR).parent_path().parent_path();
    const fs::path script = source_root / "scripts" / "check_mermaid.mjs";
    ASSERT_TRUE(node) << "node is missing: run scripts/setup.sh";
    ASSERT_TRUE(dot) << "dot is missing: run scripts/setup.sh";
    ASSERT_TRUE(fs::exists(source_root / "node_modules" / "mermaid" / "package.json"))
        << "Mermaid is missing from node_modules: run scripts/setup.sh";

    ScratchFolder scratch;
    ProcessOptions tools;
    tools.environment = {std::string("PATH=") + std::getenv("PATH"), "HOME=" + scratch.root().string()};
    std::set<std::string> mermaid_seen;
    std::set<std::string> dot_seen;
    std::vector<std::string> mermaid_files;
    std::map<std::string, std::string> folder_of;  // diagram file -> the fixture folder it came from
    std::size_t drawn = 0;
    for (const fs::path& folder : fixture_folders_with_python()) {
        SCOPED_TRACE(folder.string());
        const ProcessResult mermaid = run_tavrik({"schema", folder.string()});
        ASSERT_EQ(mermaid.status, 0);
        if (mermaid.standard_output.find("No SQLAlchemy models found") != std::string::npos) continue;
        ++drawn;
        if (mermaid_seen.insert(mermaid.standard_output).second) {
            const fs::path file = scratch.path("diagram-" + std::to_string(mermaid_seen.size()) + ".mmd");
            write_whole_file(file, mermaid.standard_output);
            mermaid_files.push_back(file.string());
            folder_of[file.string()] = folder.string();
        }
        const ProcessResult graphviz = run_tavrik({"schema", folder.string(), "--format", "graphviz"});
        ASSERT_EQ(graphviz.status, 0);
        if (!dot_seen.insert(graphviz.standard_output).second) continue;
        const fs::path file = scratch.path("diagram-" + std::to_string(dot_seen.size()) + ".dot");
        write_whole_file(file, graphviz.standard_output);
        ProcessOptions render = tools;
        render.args = {"-Tsvg", file.string(), "-o", "/dev/null"};
        const ProcessResult rendered = run_process(*dot, render);
        EXPECT_EQ(rendered.status, 0) << rendered.standard_error;
    }
    // The fixtures hold many model projects; a handful would mean the walk went wrong.
    EXPECT_GE(drawn, 20u);

    ProcessOptions parse = tools;
    parse.args = {script.string()};
    parse.args.insert(parse.args.end(), mermaid_files.begin(), mermaid_files.end());
    const ProcessResult parsed = run_process(*node, parse);
    std::istringstream lines(parsed.standard_output);
    std::size_t accepted = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("ok ")) {
            ++accepted;
            continue;
        }
        const std::string file = line.substr(line.find(' ') + 1, line.find(':') - line.find(' ') - 1);
        ADD_FAILURE() << "Mermaid rejects the diagram of " << folder_of[file] << ": " << line;
    }
    EXPECT_EQ(accepted, mermaid_files.size()) << parsed.standard_output << parsed.standard_error;
    EXPECT_EQ(parsed.status, 0);
}

TEST(SchemaEndToEnd, MermaidGetsWordsItAcceptsForEveryTypeAndName) {
    TAVRIK_REQUIRE_BINARY();
    // Raw annotation texts, names Mermaid reads as key markers and a model
    // named like a keyword; ordinary types stay as they were.
    const ProcessResult r = run_tavrik({"schema", fixture_path("models/mermaid_words").string()});
    EXPECT_EQ(r.standard_output,
              "%%{init: {'theme': 'base', 'themeVariables': {'fontSize': '14px'}}}%%\n"
              "erDiagram\n"
              "    HOUSEHOLD ||--o{ MEMBER : \"members\"\n"
              "    MEMBER ||--|| HOUSEHOLD : \"household\"\n"
              "\n"
              "    \"CLASS\" {\n"
              "        int id PK\n"
              "        associationproxy[household] household_name\n"
              "    }\n"
              "    HOUSEHOLD {\n"
              "        int id PK\n"
              "    }\n"
              "    LEGACY {\n"
              "        column id PK\n"
              "        column full_name\n"
              "        column _1st\n"
              "    }\n"
              "    MEMBER {\n"
              "        int _pk PK\n"
              "        int household_id FK\n"
              "        ipaddress.ipv4address_ipaddress.ipv6address address\n"
              "        dict[str,_any] settings\n"
              "        string _uk\n"
              "        x_y_z odd\n"
              "        straße größe\n"
              "    }\n");
    EXPECT_EQ(r.status, 0);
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
