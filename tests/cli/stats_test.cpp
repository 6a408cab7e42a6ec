/*
 * Builds workspace indexes in memory, runs compute_workspace_stats over them, and checks the
 * counts and both renderings, text and JSON, byte for byte. The helpers make minimal ModelInfo,
 * Diagnostic and MigrationInfo values, which index_file_models, index_file_migrations and the
 * index's file maps store per file URI. The rules pinned here are these: models count by distinct
 * name while columns add up, findings with an empty code are left out, and migration heads are
 * counted per environment. run_stats_command is checked for how it chooses a format and for its
 * missing-path error.
 */
#include "cli/stats.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "../support/scratch_folder.hpp"

namespace tavrik::cli {
namespace {

namespace fs = std::filesystem;

// Columns are keyed by name, so a name listed twice, or in both columns and foreign_keys, gives
// one column; each foreign-key column points at users.id, and the table name is the model name
// plus "s".
ModelInfo model(std::string name, const std::vector<std::string>& columns, std::vector<std::string> foreign_keys = {},
                const std::vector<std::string>& relationships = {}) {
    ModelInfo m;
    m.name = std::move(name);
    m.tablename = m.name + "s";
    for (const std::string& c : columns) m.columns[c].name = c;
    for (const std::string& c : foreign_keys) {
        m.columns[c].name = c;
        m.columns[c].args.foreign_key = ForeignKeyTarget{"users", "id", "users.id", {}};
    }
    for (const std::string& r : relationships) m.relationships[r].name = r;
    return m;
}

Diagnostic diagnostic(std::string code) {
    Diagnostic d;
    d.code = std::move(code);
    return d;
}

MigrationInfo migration(std::optional<std::string> revision, DownRevision down) {
    MigrationInfo m;
    m.revision = std::move(revision);
    m.down_revision = std::move(down);
    return m;
}

// Three analysed files, Post and User, one migration, three findings.
SharedIndex small_project() {
    // All three URIs get a stored text, though more.py has no models or migrations, only a
    // finding.
    auto index = new_workspace_index();
    for (const char* uri : {"file:///srv/app/models.py", "file:///srv/app/more.py", "file:///srv/app/v1.py"}) {
        index->file_texts.insert(uri, "");
    }
    index_file_models(*index, "file:///srv/app/models.py",
                      {model("User", {"id", "email"}, {}, {"posts"}), model("Post", {"id", "title"}, {"user_id"}, {"author"})});
    // An empty model list for v1.py adds nothing to any count.
    index_file_models(*index, "file:///srv/app/v1.py", {});
    index_file_migrations(*index, "file:///srv/app/v1.py", migration("a1", DownRevision::none()));
    // Four findings, one with an empty code: the report shows H414 twice (one per file), W402 once
    // and a total of 3, so the code-less one is not counted.
    index->file_diagnostics.insert("file:///srv/app/models.py",
                                   {diagnostic("TVRK-W402"), diagnostic("TVRK-H414"), diagnostic("")});
    index->file_diagnostics.insert("file:///srv/app/more.py", {diagnostic("TVRK-H414")});
    return index;
}

TEST(WorkspaceStats, ReportsASmallProjectInBothForms) {
    // Counts traced: User's id and email plus Post's id, title and user_id make 5 columns; user_id
    // is the one foreign key; a1 is the one head because nothing points back to it.
    const WorkspaceStats stats = compute_workspace_stats(*small_project(), "/srv/app");
    // Model names and codes come out sorted, and the findings block ends with a rule and a total.
    EXPECT_EQ(format_stats_text(stats), R"(Workspace: /srv/app   (checked 3 files)

  Models           2     (Post, User)
  Columns          5
  Relationships    2
  Foreign keys     1
  Migration heads  1

Findings by code
  TVRK-H414    2
  TVRK-W402    1
  ─────────────
  Total        3
)");
    // JSON keys are in alphabetical order, the findings map is nested, indentation is two spaces
    // and the text ends in a newline.
    EXPECT_EQ(format_stats_json(stats), R"({
  "columns": 5,
  "files_checked": 3,
  "findings_by_code": {
    "TVRK-H414": 2,
    "TVRK-W402": 1
  },
  "foreign_keys": 1,
  "migration_heads": 1,
  "models": 2,
  "relationships": 2,
  "total_findings": 3,
  "workspace": "/srv/app"
}
)");
}

TEST(WorkspaceStats, EmptyWorkspaceReportsZeroesAndNone) {
    const WorkspaceStats stats = compute_workspace_stats(*new_workspace_index(), "/srv/empty");
    // With nothing found, "none" stands in for the name list and for the whole findings table, and
    // the rule and Total lines are dropped.
    EXPECT_EQ(format_stats_text(stats), R"(Workspace: /srv/empty   (checked 0 files)

  Models           0     none
  Columns          0
  Relationships    0
  Foreign keys     0
  Migration heads  0

Findings by code
  none
)");
    // An empty findings map is written as {} on one line.
    EXPECT_EQ(format_stats_json(stats), R"({
  "columns": 0,
  "files_checked": 0,
  "findings_by_code": {},
  "foreign_keys": 0,
  "migration_heads": 0,
  "models": 0,
  "relationships": 0,
  "total_findings": 0,
  "workspace": "/srv/empty"
}
)");
}

TEST(WorkspaceStats, DuplicateModelNamesCountOnceButTheirColumnsTwice) {
    auto index = new_workspace_index();
    index_file_models(*index, "file:///a.py", {model("User", {"id", "name", "email"})});
    index_file_models(*index, "file:///b.py", {model("User", {"id", "name", "email"})});
    const WorkspaceStats stats = compute_workspace_stats(*index, "/");
    EXPECT_EQ(stats.models, 1u);
    EXPECT_EQ(stats.model_names, std::vector<std::string>{"User"});
    // Two files each define User: that is one model name, but 3 + 3 = 6 columns, because columns
    // are summed per definition.
    EXPECT_EQ(stats.columns, 6u);
}

// A head is a revision that no migration in the same environment names as its down revision.
TEST(WorkspaceStats, HeadsAreRevisionsNoMigrationPointsBackTo) {
    // Sets a migration's environment and keeps its revision and down revision.
    const auto in = [](std::string environment, MigrationInfo m) {
        m.environment = std::move(environment);
        return m;
    };
    // Traces: a with children b and c gives heads b and c; d naming both closes them and leaves d;
    // a repeated id counts once; a child with no revision still closes a but is not a head itself,
    // so 0.
    const struct {
        const char* name;
        std::vector<MigrationInfo> migrations;
        uint64_t heads;
    } cases[] = {
        {"branches b and c", {migration("a", DownRevision::none()), migration("b", DownRevision::one("a")),
                              migration("c", DownRevision::one("a"))}, 2},
        {"merged by d", {migration("a", DownRevision::none()), migration("b", DownRevision::one("a")),
                         migration("c", DownRevision::one("a")), migration("d", DownRevision::many({"b", "c"}))}, 1},
        {"same id in two files", {migration("a", DownRevision::none()), migration("a", DownRevision::none())}, 1},
        {"no revision still closes its parent", {migration("a", DownRevision::none()),
                                                 migration(std::nullopt, DownRevision::one("a"))}, 0},
        {"one head in each of two environments, with the same ids",
         {in("file:///core", migration("a", DownRevision::none())),
          in("file:///core", migration("b", DownRevision::one("a"))),
          in("file:///tenant", migration("a", DownRevision::none())),
          in("file:///tenant", migration("b", DownRevision::one("a")))}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto index = new_workspace_index();
        for (std::size_t i = 0; i < c.migrations.size(); ++i) {
            // Each call takes one MigrationInfo, so each migration gets its own URI: m0.py, m1.py
            // and so on.
            index_file_migrations(*index, "file:///m" + std::to_string(i) + ".py", c.migrations[i]);
        }
        EXPECT_EQ(compute_workspace_stats(*index, "/").migration_heads, c.heads);
    }
}

TEST(WorkspaceStats, WideNumbersAndLongCodesPushOnlyTheirOwnLine) {
    WorkspaceStats stats;
    stats.workspace = "/w";
    stats.models = 123456;
    stats.model_names = {"A"};
    // Codes are given out of order; the text lists them sorted, with LONGCODE before W101.
    stats.findings_by_code = {{"TVRK-W101", 1}, {"TVRK-LONGCODE1", 20}};
    stats.total_findings = 21;
    // Row labels are padded to 12 and counts to 5, each followed by one space, so a wider value
    // pushes only its own line: "TVRK-W101" gets four spaces, "TVRK-LONGCODE1" gets one, and
    // 123456 is followed directly by " (A)".
    const std::string text = format_stats_text(stats);
    EXPECT_NE(text.find("\n  Models           123456 (A)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  TVRK-LONGCODE1 20\n  TVRK-W101    1\n  ─────────────\n  Total        21\n"),
              std::string::npos)
        << text;
}

TEST(WorkspaceStats, JsonKeepsAWorkspaceThatIsNotUtf8) {
    WorkspaceStats stats;
    // A byte that is not valid UTF-8 becomes U+FFFD, written as its three UTF-8 bytes, so the JSON
    // text stays valid UTF-8.
    stats.workspace = "/srv/\xff";
    EXPECT_NE(format_stats_json(stats).find("\"workspace\": \"/srv/\xef\xbf\xbd\""), std::string::npos);
}

TEST(RunStats, OnlyExactJsonSelectsJson) {
    const testing::ScratchFolder folder;
    const fs::path& project = folder.root();
    // Format names compare case-sensitively: "JSON" falls back to the text form, just as "text"
    // does.
    const struct {
        const char* format;
        std::string expected_start;
    } cases[] = {
        {"json", "{\n  \"columns\": 0,\n"},
        {"JSON", "Workspace: " + project.string() + "   (checked 0 files)\n"},
        {"text", "Workspace: " + project.string() + "   (checked 0 files)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::ostringstream out, err;
        EXPECT_EQ(run_stats_command({{project}, c.format}, out, err), 0);
        EXPECT_EQ(out.str().rfind(c.expected_start, 0), 0u) << out.str();
        EXPECT_EQ(err.str(), "");
    }
}

TEST(RunStats, MissingPathIsAnErrorWithStatusTwo) {
    std::ostringstream out, err;
    // The exit status is 2, nothing goes to out, and the message repeats the path as it was given.
    EXPECT_EQ(run_stats_command({{"/nonexistent/tavrik/project"}, "text"}, out, err), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "error: path does not exist: /nonexistent/tavrik/project\n");
}

}  // namespace
}  // namespace tavrik::cli
