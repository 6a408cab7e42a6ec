// The language server and `check` must agree: once the server has scanned
// a workspace, the diagnostics it holds for each file are the findings that
// `check --select all` reports for the same files on disk. The fixture
// selects every rule in its configuration and uses only "# noqa" forms
// that both read alike, so nothing but the positions needs translating.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "differential.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(Differential);

namespace tavrik::server {
namespace {

using testing::check_report;
using testing::Json;
using testing::LspClient;
using testing::Report;
using testing::report_entry;

// What the server holds for each Python file of `root` once its scan is over.
Report served_report(const std::filesystem::path& root, std::size_t& files) {
    Report served;
    auto client = LspClient::spawn(testing::tavrik_binary().string(), {});
    client->initialize(testing::utf8_initialize_params("file://" + root.string()));
    // The refresh request follows the scan's second pass.
    if (!client->wait_for_count("workspace/inlayHint/refresh", 1)) {
        ADD_FAILURE() << "the scan's second pass never ended";
        return served;
    }
    files = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        if (item.path().extension() != ".py") continue;
        ++files;
        const std::string relative = std::filesystem::relative(item.path(), root).string();
        SCOPED_TRACE(relative);
        const Json report = client->result("textDocument/diagnostic",
                                           {{"textDocument", {{"uri", "file://" + item.path().string()}}}});
        EXPECT_EQ(report["kind"], "full");
        for (const Json& d : report["items"]) {
            EXPECT_EQ(d["source"], "tavrik");
            served[relative].insert(report_entry(d));
        }
    }
    return served;
}

void expect_same_reports(Report served, const Report& checked) {
    for (const auto& [file, expected] : checked) {
        SCOPED_TRACE(file);
        EXPECT_EQ(served[file], expected);
    }
    for (const auto& [file, diagnostics] : served) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(diagnostics.empty() || checked.count(file));
    }
}

TEST(Differential, ServerDiagnosticsEqualCheckFindingsForEveryFile) {
    TAVRIK_REQUIRE_BINARY();
    struct Case {
        const char* fixture;
        std::size_t files;
        std::size_t files_with_findings;  // at least: both sides must have something to compare
        std::string line_end = "\n";      // what every line feed of the Python files becomes
    };
    const Case cases[] = {
        {"transcripts", 5, 3},
        // Both count a lone CR, and a CR LF, as one line break.
        {"transcripts", 5, 3, "\r"},
        {"transcripts", 5, 3, "\r\n"},
        // Eight models take a column with a mutable default from an alias of
        // another file; the scan must resolve it wherever the walk lists that
        // file, as `check` does, or the models listed before it miss the
        // warning.
        {"server/aliases", 9, 8},
        // Revision graphs of several Alembic environments, merge scripts
        // that import nothing, and tables that later upgrades retire: both
        // sides must find the same environments and heads.
        {"migrations/two_environments", 11, 2},
        {"migrations/merge_without_import", 11, 0},
        {"migrations/retired_tables", 8, 1},
        // Models take their key and columns from bases in other files, one
        // of them through a chain of three files; the scan must know every
        // class before it completes any model, as `check` does.
        {"models/cross_file_base", 5, 1},
        {"models/all_patterns", 6, 1},
        // Facts of the whole workspace (table names tavrik cannot read, a
        // naming convention) reach every file in both, and what models
        // inherit is reported where it is declared in both.
        {"models/computed_tablename", 5, 1},
        {"models/flask_tables", 4, 1},
        // A computed table name silences the foreign keys of its own
        // MetaData only, in both.
        {"models/metadata_scope", 5, 1},
        // Files without a marker are read when a class header names
        // `db.Model` or a class of the files read, round after round.
        {"models/flask_subclasses", 7, 2},
        {"models/inheritance", 3, 2},
        {"models/relationship_shapes", 2, 2},
        // A stale copy of a model file: each file reads a class name as its
        // imports and own classes mean it, and what stays ambiguous is
        // silent in both.
        {"models/class_names", 6, 3},
    };
    for (const Case& c : cases) {
        const char* line_ends = c.line_end == "\r" ? ", lone CR" : c.line_end == "\r\n" ? ", CR LF" : "";
        SCOPED_TRACE(std::string(c.fixture) + line_ends);
        testing::ScratchFolder folder;
        const std::filesystem::path root = folder.copy_fixture(c.fixture, "project");
        for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
            if (item.path().extension() != ".py" || c.line_end == "\n") continue;
            std::string text;
            for (const char ch : testing::read_whole_file(item.path())) {
                if (ch == '\n') {
                    text += c.line_end;
                } else {
                    text += ch;
                }
            }
            testing::write_whole_file(item.path(), text);
        }
        std::size_t files = 0;
        const Report served = served_report(root, files);
        ASSERT_EQ(files, c.files);
        const Report checked = check_report(root);
        EXPECT_GE(checked.size(), c.files_with_findings);
        expect_same_reports(served, checked);
    }
}

}  // namespace
}  // namespace tavrik::server
