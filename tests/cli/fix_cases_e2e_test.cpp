// `check` and `check --fix` run as a process on small projects that each
// hold a way a fix can go wrong (fix_cases/<fixture>/project): a
// relationship called with `**` arguments, back_populates given as anything
// but one plain string literal, self-referential pairs, two classes of one
// name, a counterpart without back_populates, two relationships that
// could take one partner, pairs SQLAlchemy would refuse, and lone-CR line
// ends. Then, over
// every fix fixture: the count the report promises as fixable is the count
// a following `--fix` reports as fixed, the JSON report labels the same
// findings, and a second `--fix` changes nothing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace tavrik::testing {
namespace {

namespace fs = std::filesystem;

// `text` with every line feed turned into `line_end`.
std::string with_line_ends(const std::string& text, const std::string& line_end) {
    if (line_end == "\n") return text;
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += line_end;
        } else {
            out += c;
        }
    }
    return out;
}

// The fixture folder copied to `target`, its line ends turned into `line_end`.
void copy_with_line_ends(const fs::path& fixture, const fs::path& target, const std::string& line_end) {
    for (const auto& [relative, bytes] : files_under(fixture)) {
        write_whole_file(target / relative, with_line_ends(bytes, line_end));
    }
}

// One interpreter start for every Python file below `root`; a rejected file
// is named on standard error.
bool all_compile_as_python(const fs::path& root) {
    std::string command = "python3 -m py_compile";
    for (const auto& [relative, bytes] : files_under(root)) {
        if (relative.ends_with(".py")) command += " '" + (root / relative).string() + "'";
    }
    return std::system(command.c_str()) == 0;
}

std::string line_end_name(const std::string& line_end) {
    return line_end == "\n" ? "LF" : line_end == "\r\n" ? "CR LF" : "lone CR";
}

TEST(FixCases, ReportsAndFilesBeforeAndAfterTheFix) {
    TAVRIK_REQUIRE_BINARY();
    struct Case {
        const char* name;
        const char* fixture;  // fix_cases/<fixture>: project/, the expected folders, reports/<fixture>.check.out
        std::vector<std::string> flags;
        const char* report;  // fix_cases/reports/<report>.out, after the fix
        const char* fixed;   // the folder of fix_cases/<fixture> the project matches afterwards
        int status;
        std::string line_end = "\n";
    };
    const Case cases[] = {
        // User.exports passes `**common`, which may hold back_populates: no
        // W402 on Export.user, and nothing is appended after `**common`.
        {"relationship with ** arguments", "keyword_splat", {"--fix"}, "keyword_splat", "fixed", 0},
        // A name, an f- or bytes string: no finding with a garbled value,
        // and none is rewritten. The parenthesised and the concatenated
        // literal are read: each names an attribute Export lacks.
        {"back_populates not a plain literal", "non_literal", {"--fix"}, "non_literal", "fixed", 1},
        // Literals with prefixes, in parentheses or concatenated are read and
        // rewritten keeping their prefix and quote.
        {"prefixed and concatenated literals", "prefixed_literals", {"--fix"}, "prefixed_literals", "fixed", 1},
        {"prefixed and concatenated literals, unsafe", "prefixed_literals", {"--fix", "--unsafe"},
         "prefixed_literals_unsafe", "fixed_unsafe", 0},
        // Node.children becomes "parent", never "children"; the cascade fix
        // of Category.children adds no back_populates.
        {"self-referential pairs", "self_referential", {"--fix"}, "self_referential", "fixed", 1},
        {"self-referential pairs, unsafe", "self_referential", {"--fix", "--unsafe"}, "self_referential_unsafe",
         "fixed_unsafe", 0},
        // Each class of the name gets its own table name.
        {"two classes of one name", "same_name", {"--fix"}, "same_name", "project", 1},
        {"two classes of one name, unsafe", "same_name", {"--fix", "--unsafe"}, "same_name_unsafe", "fixed_unsafe",
         0},
        // The counterpart has no back_populates: it gets the one that names
        // the relationship of the finding.
        {"counterpart without back_populates", "absent_counterpart", {"--fix"}, "absent_counterpart", "fixed", 0},
        {"counterpart without back_populates in another file", "absent_counterpart_elsewhere", {"--fix"},
         "absent_counterpart_elsewhere", "fixed", 0},
        // B.r1 and B.r2 both point back at A.x with names A lacks: which of
        // them is A.x's partner cannot be told, so neither is given it.
        {"two relationships for one partner", "shared_partner", {"--fix"}, "shared_partner", "project", 1},
        // Post.author and Post.editor both name User.posts, which has no
        // back_populates: which one it should name cannot be told, so
        // neither finding adds one.
        {"two relationships for one absent counterpart", "absent_shared", {"--fix"}, "absent_shared", "project", 1},
        // Pairs SQLAlchemy would refuse or rewire: a counterpart with a
        // backref, two sides running the same way, a key against a
        // secondary table, a counterpart on a `# noqa` line and one pointing
        // at another class. Each keeps its finding and gets no fix.
        {"pairs a fix must not make", "unpairable", {"--fix"}, "unpairable", "project", 1},
        // Lines, columns and edits as in the same files with line feeds.
        {"self-referential pairs in lone-CR files", "self_referential", {"--fix", "--unsafe"},
         "self_referential_unsafe", "fixed_unsafe", 0, "\r"},
        {"two classes of one name in lone-CR files", "same_name", {"--fix", "--unsafe"}, "same_name_unsafe",
         "fixed_unsafe", 0, "\r"},
        {"back_populates not a plain literal in lone-CR files", "non_literal", {"--fix"}, "non_literal", "fixed", 1,
         "\r"},
    };
    ScratchFolder results;
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path fixture = fixture_path(std::string("fix_cases/") + c.fixture);
        ScratchFolder scratch;
        const fs::path root = scratch.path("project");
        copy_with_line_ends(fixture / "project", root, c.line_end);

        const ProcessResult before = run_tavrik({"check", root.string()});
        const std::string checked = std::string("fix_cases/reports/") + c.fixture + ".check.out";
        EXPECT_EQ(before.standard_output, read_whole_file(fixture_path(checked)));
        EXPECT_EQ(before.standard_error, "");

        std::vector<std::string> args = {"check", root.string()};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const ProcessResult r = run_tavrik(args);
        const std::string report = std::string("fix_cases/reports/") + c.report + ".out";
        EXPECT_EQ(r.standard_output, read_whole_file(fixture_path(report)));
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, c.status);

        std::map<std::string, std::string> expected = files_under(fixture / c.fixed);
        for (auto& [relative, bytes] : expected) bytes = with_line_ends(bytes, c.line_end);
        const std::map<std::string, std::string> after = files_under(root);
        EXPECT_EQ(after, expected);
        const fs::path kept = results.path(std::to_string(++number));
        for (const auto& [relative, bytes] : after) write_whole_file(kept / relative, bytes);
    }
    EXPECT_TRUE(all_compile_as_python(results.root()));
}

// What `check` promises: the counts of its summary lines, and of its JSON
// report's findings labelled safe and unsafe.
struct Promise {
    int safe = 0;
    int unsafe = 0;

    bool operator==(const Promise&) const = default;
};

int count_in(const std::string& text, const std::regex& pattern) {
    std::smatch match;
    return std::regex_search(text, match, pattern) ? std::stoi(match[1]) : 0;
}

Promise summary_promise(const std::string& report) {
    return {count_in(report, std::regex(R"(\[\*\] (\d+) fixable with the `--fix` option\.)")),
            count_in(report, std::regex(R"(\[\*\] (\d+) fixable with `--fix --unsafe`\.)"))};
}

Promise json_promise(const std::string& report) {
    Promise out;
    const nlohmann::json findings = nlohmann::json::parse(report, nullptr, false);
    EXPECT_TRUE(findings.is_array()) << report;
    if (!findings.is_array()) return out;
    for (const auto& f : findings) {
        if (!f["fix"].is_object()) continue;
        const std::string applicability = f["fix"]["applicability"];
        out.safe += applicability == "safe";
        out.unsafe += applicability == "unsafe";
    }
    return out;
}

int fixed_count(const std::string& report) {
    std::smatch match;
    if (!std::regex_search(report, match, std::regex(R"(Fixed (\d+) problems?;)"))) {
        ADD_FAILURE() << "no fix summary in: " << report;
        return -1;
    }
    return std::stoi(match[1]);
}

TEST(FixCases, FixableCountIsWhatFixFixesAndASecondRunChangesNothing) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder results;
    int number = 0;
    for (const char* fixture : testing::kFixProjects) {
        for (const std::string line_end : {"\n", "\r\n", "\r"}) {
            for (const bool unsafe : {false, true}) {
                SCOPED_TRACE(std::string(fixture) + ", " + line_end_name(line_end) + (unsafe ? ", unsafe" : ""));
                ScratchFolder scratch;
                const fs::path root = scratch.path("project");
                copy_with_line_ends(fixture_path(fixture), root, line_end);

                const Promise promised = summary_promise(run_tavrik({"check", root.string()}).standard_output);
                EXPECT_EQ(json_promise(run_tavrik({"check", root.string(), "--reporter", "json"}).standard_output),
                          promised);

                std::vector<std::string> fix = {"check", root.string(), "--fix"};
                if (unsafe) fix.push_back("--unsafe");
                const int fixed = fixed_count(run_tavrik(fix).standard_output);
                EXPECT_EQ(fixed, promised.safe + (unsafe ? promised.unsafe : 0));

                const std::map<std::string, std::string> once = files_under(root);
                EXPECT_EQ(fixed_count(run_tavrik(fix).standard_output), 0);
                EXPECT_EQ(files_under(root), once);

                const fs::path kept = results.path(std::to_string(++number));
                for (const auto& [relative, bytes] : once) write_whole_file(kept / relative, bytes);
            }
        }
    }
    EXPECT_TRUE(all_compile_as_python(results.root()));
}

}  // namespace
}  // namespace tavrik::testing
